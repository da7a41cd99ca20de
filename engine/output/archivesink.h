#pragma once

#include "engine/output/tilesink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace parketon::engine {

/** The name under which an archive holds the manifest of the cut it holds. */
inline constexpr std::string_view kArchiveManifestName = "manifest.json";

/** The container an archive output is written in. */
enum class ArchiveKind { Zip, Tar };

/** The archive kind a path names by its ending (".zip" or ".szi", ".tar"; any case), or none. */
std::optional<ArchiveKind> ArchiveKindOf(const QString& path);

/**
 * The folder every entry of the archive `path` lies under: its file name without the
 * ending ("out/pyramid.zip" -> "pyramid"), as zoom viewers' zip readers expect.
 */
QString ArchiveTopFolder(const QString& path);

/**
 * Whether an entry of this name holds data that is compressed already (PNG, JPEG, WebP),
 * so that deflating it again would cost time for nothing.
 */
bool AlreadyCompressed(std::string_view entryPath);

/**
 * Whether an entry of this name is stored rather than deflated: what is compressed already,
 * and BMP tiles, which deflate at a fraction of the speed they are written at (as `vips
 * dzsave` stores everything in its zip); text (manifests, metadata) is deflated.
 */
bool StoredInArchive(std::string_view entryPath);

/**
 * Writes a cut into one archive file (zip or tar) as a stream: each entry goes straight into
 * the archive, with no copy of it anywhere on disk. The archive is written as an unnamed file
 * in its own folder (O_TMPFILE), which goes with the process however it ends; in commit() it
 * gets a temporary name (".NAME.zip.<host>-<pid>-<n>") and then its own, so the file of that
 * name is either complete or absent (an older one stays intact until then). Where the file
 * system has no unnamed files, the archive is written under the temporary name from the
 * start. A sink destroyed without commit(), or after a failure, leaves no file; one made for
 * an archive removes the temporary files of that archive that a killed run on this machine
 * left (those whose process is gone).
 *
 * Every entry lies under one top folder named like the archive (ArchiveTopFolder). Only
 * files are entries, no folders, as `vips dzsave` writes its zip. The bytes are the same for
 * the same entries in the same order: every entry has the same time (SOURCE_DATE_EPOCH when
 * set, otherwise 0, the start of 1970), owner 0 and mode 0644. A zip also keeps each time as a
 * local clock reading (its DOS field); time 0 is before the earliest such reading in every
 * time zone and always comes out as 1980-01-01, but with SOURCE_DATE_EPOCH the same bytes
 * need the same time zone too.
 *
 * Entries may come from several threads; one at a time is written, in the order of the
 * calls. As a TileSink it keeps an order: InOrder hands it the tiles in plan order, so that
 * writers on several threads give the same archive whatever their timing.
 *
 * Failures: the file cannot be created: EFCreateError "Cannot create file "<full path of the
 * archive>". <reason>"; a write fails (a full disk, a file-size limit): EWriteError "Stream
 * write error" (for the tools "Stream write error in "<full path of the archive>". <reason>").
 * After a failure, every later add() and commit() throws EWriteError.
 */
class ArchiveSink final : public TileSink {
public:
    /**
     * Opens `path` for writing; the kind follows the ending, zip unless it is ".tar". Paths
     * handed in that begin with `droppedPrefix` lose it: the google, zoomify and IIIF layouts
     * put everything in the folder BASE, which in an archive named BASE is the top folder
     * itself (as vips dzsave's zip holds "BASE/0/0/0.jpg", not "BASE/BASE/0/0/0.jpg").
     */
    explicit ArchiveSink(const QString& path, const QString& droppedPrefix = {});
    ~ArchiveSink();
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    /** Writes one entry, `relativePath` under the top folder ("3/1_0.png"). */
    void add(std::string_view relativePath, std::span<const std::uint8_t> bytes);

    /** TileSink: the tiles' files as entries, in the order they are handed in. */
    bool ordered() const override { return true; }
    void put(int writer, const TileRecord& record, std::span<const LayerBytes> bytes) override;
    void putFile(std::string_view path, std::span<const std::uint8_t> bytes) override;

    /** Finishes the archive and gives it its name, replacing a file of that name. */
    void commit() override;

    const QString& path() const { return path_; }

private:
    void writeEntry(std::string_view relativePath, std::span<const std::uint8_t> bytes);
    [[noreturn]] void fail(int errnum);
    void discard();

    QString path_;
    ArchiveKind kind_;
    QByteArray nativePath_;
    QByteArray temporaryPath_;
    std::string top_;  // "NAME/"
    std::int64_t mtime_ = 0;
    int fd_ = -1;
    struct archive* archive_ = nullptr;
    bool named_ = false;  // the file has its temporary name (unnamed until commit otherwise)
    bool failed_ = false;
    bool committed_ = false;

    std::string droppedPrefix_;
    std::mutex mutex_;  // one entry at a time
};

}  // namespace parketon::engine
