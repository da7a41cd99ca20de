#pragma once

#include "engine/codecs/tileencoder.h"
#include "engine/output/fd.h"
#include "engine/output/tilesink.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace parketon::engine {

/**
 * Tiles as files in a folder, each whole or not at all. A tile named without a folder
 * ("3-1.bmp") goes the fast way: its data into an unnamed file (O_TMPFILE) on the writer's
 * thread, named later by one thread at a time (the folder takes one new name at a time
 * anyway), so that a failure or a kill leaves no partial file and no temporary name; a name
 * taken already is replaced through a temporary file and a rename. A path with folders
 * ("BASE_files/3/1_0.jpeg") has them made as first needed. Keeps no order; nothing to commit.
 */
class FolderSink final : public TileSink {
public:
    /** What becomes of a folder that cannot be opened. */
    enum class Unopened {
        Refuse,         ///< "Cannot create file ...", naming the first tile in it
        WriteEachFile,  ///< every file the ordinary way, whose failure says why
    };

    /**
     * `folder` must exist; it is opened here. `format` tells --resume how a whole tile is
     * recognised; `firstName` is the first tile's name, for the message of Unopened::Refuse.
     */
    FolderSink(const QString& folder, TileFormat format, const QString& firstName = {},
               Unopened unopened = Unopened::Refuse);
    ~FolderSink() override;

    bool ordered() const override { return false; }
    void prepare(int writers) override;
    void put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) override;
    void flush(int writer) override;
    void putFile(std::string_view path, std::span<const std::uint8_t> bytes) override;
    bool holds(int writer, const TileRecord& record) const override;
    void remove(const TileRecord& record) override;

private:
    struct Writer {
        Fd folder;  // each thread its own: threads sharing one would contend for it
        bool noUnnamedFiles = false;
    };
    void writeFlat(Writer& writer, const std::string& name, std::span<const std::uint8_t> bytes);
    void writeNested(const std::string& path, std::span<const std::uint8_t> bytes);
    void nameWaiting(Writer& writer);
    void nameWaitingUnlessNaming(Writer& writer);
    int folderOf(int writer) const;

    QByteArray folder_;  // ending in "/"
    TileFormat format_;
    Fd folderFd_;
    std::vector<std::unique_ptr<Writer>> writers_;
    // Unnamed files, each open until named; a bound on them keeps far from the limit of open
    // files.
    static constexpr std::size_t kMostWaiting = 64;
    std::mutex waitingMutex_;
    std::vector<std::pair<int, std::string>> waiting_;
    std::mutex namingMutex_;
    std::mutex foldersMutex_;
    std::set<std::string> made_;  // folders known to exist
};

}  // namespace parketon::engine
