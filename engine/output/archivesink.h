#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace parketon::engine {

/** The container an archive output is written in. */
enum class ArchiveKind { Zip, Tar };

/** The archive kind a path names by its ending (".zip", ".tar", any case), or none. */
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
 * Entries may come from several threads; one at a time is written. add() writes in the order
 * of the calls; addInOrder() in the order of a running number, so that writers on several
 * threads give the same archive whatever their timing.
 *
 * Failures: the file cannot be created: EFCreateError "Cannot create file "<full path of the
 * archive>". <reason>"; a write fails (a full disk, a file-size limit): EWriteError "Stream
 * write error" (for the tools "Stream write error in "<full path of the archive>". <reason>").
 * After a failure, every later add() and commit() throws EWriteError.
 */
class ArchiveSink {
public:
    /** Opens `path` for writing; the kind follows the ending, zip unless it is ".tar". */
    explicit ArchiveSink(const QString& path);
    ~ArchiveSink();
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    /** Writes one entry, `relativePath` under the top folder ("3/1_0.png"). */
    void add(std::string_view relativePath, std::span<const std::uint8_t> bytes);

    /**
     * Writes the entry numbered `order` (0, 1, 2 ... across all calls of addInOrder) once
     * all those before it are written. One that comes early is kept in memory until then,
     * so the callers should be at most a band of tiles apart.
     */
    void addInOrder(std::uint64_t order, std::string_view relativePath,
                    std::span<const std::uint8_t> bytes);

    /** Gives up the number `order` of addInOrder without an entry (a tile left out). */
    void passInOrder(std::uint64_t order);

    /**
     * Finishes the archive and gives it its name, replacing a file of that name. Every
     * entry numbered for addInOrder below the highest one given must have come.
     */
    void commit();

    const QString& path() const { return path_; }

private:
    void takeInOrder(std::uint64_t order, std::string_view relativePath,
                     std::span<const std::uint8_t> bytes, bool entry);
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

    std::mutex mutex_;  // one entry at a time; guards everything below as well
    std::uint64_t nextOrder_ = 0;
    struct Waiting {
        bool entry;  // false: a number given up by passInOrder
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::uint64_t, Waiting> waiting_;  // entries of addInOrder that came early
};

}  // namespace parketon::engine
