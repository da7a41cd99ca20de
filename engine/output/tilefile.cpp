#include "engine/output/tilefile.h"

#include "core/errors.h"
#include "engine/codecs/wholefile.h"
#include "engine/output/fd.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>

namespace parketon::engine {

namespace {

// Distinguishes the temporary names of one process; the process id, those of processes.
std::atomic<unsigned> temporaryCounter{0};

std::string TemporaryPath(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    std::string path(target.constData(), std::size_t(slash + 1));
    path += '.';
    path.append(target.constData() + slash + 1, std::size_t(target.size() - slash - 1));
    char number[32];
    path += '.';
    path.append(number, std::to_chars(number, number + sizeof number, getpid()).ptr);
    path += '-';
    path.append(number, std::to_chars(number, number + sizeof number, ++temporaryCounter).ptr);
    path += ".tmp";
    return path;
}

// Writes all of `bytes`; 0, or the errno of the write that failed (ENOSPC for one that made
// no progress).
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        data += written;
        left -= std::size_t(written);
    }
    return 0;
}

// The path of `name` in the folder `folderFd` for a message, from the folder's /proc entry.
QString FolderEntryPath(int folderFd, const char* name) {
    char self[32] = "/proc/self/fd/";
    *std::to_chars(self + 14, self + sizeof self - 1, folderFd).ptr = '\0';
    char target[PATH_MAX];
    const ssize_t length = readlink(self, target, sizeof target);
    QByteArray path = length > 0 ? QByteArray(target, length) : QByteArray(".");
    return QFile::decodeName(path + '/' + name);
}

[[noreturn]] void ThrowCreateError(const QByteArray& target, int errnum) {
    throw FileCreateError(QFile::decodeName(target), errnum);
}

// Puts the finished temporary file in place. The common case, a new tile, takes one call; a
// tile that exists already is only replaced when it may be written, as an overwrite in place
// would require (a plain rename would replace a write-protected file too). A folder of that
// name fails the final rename with its own reason.
int RenameIntoPlace(const char* temporary, const char* target) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL: a file system that cannot rename without replacing.
    if (errno != EEXIST && errno != EINVAL) return errno;
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0 && errno != ENOENT) return errno;
    return rename(temporary, target) == 0 ? 0 : errno;
}

#ifdef O_TMPFILE
// Whether naming a descriptor directly (AT_EMPTY_PATH) was refused: before Linux 6.10 it takes
// a capability, and then the descriptor's /proc entry is named instead, a path walk more.
std::atomic<bool> emptyPathRefused{false};

int LinkDescriptor(int fd, int folderFd, const char* name) {
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    }
    char self[32] = "/proc/self/fd/";
    *std::to_chars(self + 14, self + sizeof self - 1, fd).ptr = '\0';
    const int linked = linkat(AT_FDCWD, self, folderFd, name, AT_SYMLINK_FOLLOW);
    if (linked == 0) emptyPathRefused.store(true, std::memory_order_relaxed);
    return linked;
}
#endif

}  // namespace

void WriteTileFile(const QByteArray& nativePath, std::span<const std::uint8_t> bytes) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = TemporaryPath(nativePath);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A leftover of the same name (another run with the same process id): take the next.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) ThrowCreateError(nativePath, errno);
    }

    const auto discard = [&] {
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
    };

    if (const int errnum = WriteAll(fd, bytes)) {
        discard();
        throw EWriteError(QFile::decodeName(nativePath), errnum);
    }
    // Some file systems only report a failed write when the file is closed.
    const int closed = close(fd);
    const int closeError = errno;
    fd = -1;
    if (closed != 0 && closeError != EINTR) {
        discard();
        throw EWriteError(QFile::decodeName(nativePath), closeError);
    }
    if (const int errnum = RenameIntoPlace(temporary.c_str(), nativePath.constData())) {
        discard();
        ThrowCreateError(nativePath, errnum);
    }
}

void WriteTileFile(const QString& path, std::span<const std::uint8_t> bytes) {
    WriteTileFile(QFile::encodeName(path), bytes);
}

int CreateUnnamedTileFile(int folderFd, const char* name, std::span<const std::uint8_t> bytes,
                          bool& unsupported) {
#ifdef O_TMPFILE
    // Readable too: a file whose name turns out to be taken is read back to replace it.
    const int fd = openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Any other refusal (no access, no space) is left to the caller's ordinary write,
        // which reports it in the window's words.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unsupported = true;
        return -1;
    }
    if (const int errnum = WriteAll(fd, bytes)) {
        close(fd);  // the unnamed file goes with its descriptor
        throw EWriteError(FolderEntryPath(folderFd, name), errnum);
    }
    return fd;
#else
    (void)folderFd;
    (void)name;
    (void)bytes;
    unsupported = true;
    return -1;
#endif
}

namespace {

// Links the unnamed file `fd` under `name` and closes it: true once named. When the name is
// taken, or naming is not possible (`unsupported`), returns false with `fd` still open.
bool LinkAndClose(int fd, int folderFd, const char* name, bool& unsupported) {
#ifdef O_TMPFILE
    if (LinkDescriptor(fd, folderFd, name) == 0) {
        // Some file systems only report a failed write when the file is closed.
        if (close(fd) != 0 && errno != EINTR) {
            const int errnum = errno;
            unlinkat(folderFd, name, 0);
            throw EWriteError(FolderEntryPath(folderFd, name), errnum);
        }
        return true;
    }
    // No /proc: the folder is there, its descriptor's entry is not.
    if (errno == ENOENT && faccessat(folderFd, ".", F_OK, 0) == 0) unsupported = true;
#else
    (void)fd;
    (void)folderFd;
    (void)name;
    unsupported = true;
#endif
    return false;
}

}  // namespace

bool NameTileFile(int fd, int folderFd, const char* name, bool& unsupported) {
    if (LinkAndClose(fd, folderFd, name, unsupported)) return true;
    close(fd);
    return false;
}

bool NameOrReplaceTileFile(int fd, int folderFd, const char* name, const QByteArray& nativePath,
                           bool& unsupported) {
    if (LinkAndClose(fd, folderFd, name, unsupported)) return true;
    // The name is taken (a rerun into the same folder): the data are read back, the bytes they
    // came from being long gone by the time files are named, and replace the file of that name.
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                const int errnum = n < 0 ? errno : EIO;
                close(fd);
                throw EWriteError(QFile::decodeName(nativePath), errnum);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    WriteTileFile(nativePath, bytes);
    return false;
}

bool WriteNewTileFile(int folderFd, const char* name, std::span<const std::uint8_t> bytes,
                      bool& unsupported) {
    const int fd = CreateUnnamedTileFile(folderFd, name, bytes, unsupported);
    return fd >= 0 && NameTileFile(fd, folderFd, name, unsupported);
}

bool WholePictureFileThere(int folderFd, const char* name, QSize size) {
    const Fd file(openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // No tile comes near this; anything larger is no tile of ours to keep.
    constexpr off_t kLargest = off_t{1} << 32;
    if (st.st_size <= 0 || st.st_size > kLargest) return false;
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(file.get(), bytes.data() + got, std::size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += n;
    }
    if (EndsEarly({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(got)}))
        return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size() == size;
}

ReplacingFile::ReplacingFile(const QString& path) : path_(path) {
    if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    temporary_ = QFile::encodeName(info.absoluteFilePath()) + QByteArray(".partial-") +
                 QByteArray::number(::getpid());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != ENOENT && errno != EACCES && errno != ENOTDIR) {
        named_ = true;
        fd_ = ::open(temporary_.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd_ < 0) throw FileCreateError(path, errno);
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (named_ && !committed_) ::unlink(temporary_.constData());
}

void ReplacingFile::write(std::vector<iovec>& pieces, std::uint64_t offset) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const ssize_t done =
            ::pwritev(fd_, pieces.data() + first, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) throw EWriteError(path_, done < 0 ? errno : ENOSPC);
        offset += static_cast<std::uint64_t>(done);
        // Skips what was written, which may end inside a piece.
        auto left = static_cast<std::size_t>(done);
        while (first < pieces.size() && left >= pieces[first].iov_len)
            left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
}

void ReplacingFile::commit() {
    if (!named_) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        ::unlink(temporary_.constData());  // a leftover of a run killed at this point
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporary_.constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            throw FileCreateError(path_, errno);
        }
        named_ = true;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw EWriteError(path_, errno);
    if (::rename(temporary_.constData(), QFile::encodeName(path_).constData()) != 0) {
        throw FileCreateError(path_, errno);
    }
    committed_ = true;
}

}  // namespace parketon::engine
