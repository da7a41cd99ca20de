#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <vector>

namespace parketon::engine {

/**
 * Writes `bytes` as the file `nativePath` (in the file system's encoding): first into a new
 * temporary file in the same folder, then renamed over the target, so the target is always
 * either its old content or the complete new one. There is no flush to the disk (fsync): a
 * tile is cheap to cut again, and a flush makes each file many times slower.
 *
 * Failures, with no temporary file left behind and an older file of the same name intact:
 * - the file cannot be created or replaced (no write access, a folder or a write-protected
 *   file of that name, a name the file system refuses): EFCreateError "Cannot create file
 *   "<full path>". <reason>";
 * - a write fails part-way (a full disk, a file-size limit): EWriteError "Stream write error",
 *   for the tools "Stream write error in "<full path>". <reason>".
 */
void WriteTileFile(const QByteArray& nativePath, std::span<const std::uint8_t> bytes);

/** WriteTileFile for a path given as text. */
void WriteTileFile(const QString& path, std::span<const std::uint8_t> bytes);

/**
 * Creates `name` in the folder `folderFd` with exactly `bytes`, where no file of that name
 * exists yet: the data go into an unnamed file (O_TMPFILE) that gets its name only once it
 * is complete, so a failure or a kill leaves no partial file and no temporary name behind,
 * and the folder is touched once instead of a create and a rename.
 *
 * Returns false, having changed nothing, when this way is not open: the name exists already
 * (a file or a folder; the caller replaces it, or reports it, with WriteTileFile) or the
 * file system cannot make unnamed files (sets `unsupported`, so the caller stops trying). A
 * write that fails part-way throws EWriteError ("Stream write error").
 */
bool WriteNewTileFile(int folderFd, const char* name, std::span<const std::uint8_t> bytes,
                      bool& unsupported);

/**
 * WriteNewTileFile in two steps, for writers that make files on several threads and name
 * them on one (the folder takes one new name at a time anyway). The first returns the
 * descriptor of a complete unnamed file in the folder, or -1 when this way is not open (as
 * for WriteNewTileFile; `name` is the one the file will have, for the message); a write that
 * fails part-way throws EWriteError. The second names the
 * file and closes the descriptor whatever happens; false means the name exists already or
 * naming is not possible (`unsupported`), and the data are gone with the descriptor.
 */
int CreateUnnamedTileFile(int folderFd, const char* name, std::span<const std::uint8_t> bytes,
                          bool& unsupported);
bool NameTileFile(int fd, int folderFd, const char* name, bool& unsupported);

/**
 * Names a file CreateUnnamedTileFile made; when the name is taken already (or naming is not
 * possible), its data replace the file of that name the ordinary way (WriteTileFile of
 * `nativePath`, the full path of `name`), with that function's failures, and it returns false.
 */
bool NameOrReplaceTileFile(int fd, int folderFd, const char* name, const QByteArray& nativePath,
                           bool& unsupported);

/**
 * Whether `name` in the folder `folderFd` (AT_FDCWD: `name` is a path) is a whole picture file
 * of `size` pixels, as --resume keeps one: a regular file, complete by its format's structure
 * (EndsEarly: a cut-off file whose header still gives the size is not whole), with that size
 * in its header. The file is read whole; tiles are small.
 */
bool WholePictureFileThere(int folderFd, const char* name, QSize size);

/**
 * A large file written in pieces that replaces `path` only once complete (the joiner's
 * picture): written as an unnamed file in the target's folder (or, where the file system has
 * none, under a temporary name), then given a temporary name and renamed over the target. No
 * fsync, as for the tiles: a rebuilt picture is cheap to rebuild, and flushing a picture of
 * gigabytes would cost more than writing it.
 */
class ReplacingFile {
public:
    /** Opens the new file; FileCreateError when it cannot be made (a folder of that name). */
    explicit ReplacingFile(const QString& path);
    /** Without commit(), the target stays as it was and no temporary file is left. */
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    /** Writes the pieces one after the other from `offset` on; EWriteError on failure. */
    void write(std::vector<iovec>& pieces, std::uint64_t offset);

    /** Puts the complete file in place of the target. */
    void commit();

private:
    QString path_;
    QByteArray temporary_;
    int fd_ = -1;
    bool named_ = false;
    bool committed_ = false;
};

}  // namespace parketon::engine
