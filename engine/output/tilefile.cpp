#include "engine/output/tilefile.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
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

// Writes all of `bytes`; false when a write fails or makes no progress (a full disk).
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= std::size_t(written);
    }
    return true;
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

    if (!WriteAll(fd, bytes)) {
        discard();
        throw EWriteError();
    }
    // Some file systems only report a failed write when the file is closed.
    const int closed = close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) {
        discard();
        throw EWriteError();
    }
    if (const int errnum = RenameIntoPlace(temporary.c_str(), nativePath.constData())) {
        discard();
        ThrowCreateError(nativePath, errnum);
    }
}

void WriteTileFile(const QString& path, std::span<const std::uint8_t> bytes) {
    WriteTileFile(QFile::encodeName(path), bytes);
}

int CreateUnnamedTileFile(int folderFd, std::span<const std::uint8_t> bytes, bool& unsupported) {
#ifdef O_TMPFILE
    const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Any other refusal (no access, no space) is left to the caller's ordinary write,
        // which reports it in the window's words.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unsupported = true;
        return -1;
    }
    if (!WriteAll(fd, bytes)) {
        close(fd);  // the unnamed file goes with its descriptor
        throw EWriteError();
    }
    return fd;
#else
    (void)folderFd;
    (void)bytes;
    unsupported = true;
    return -1;
#endif
}

bool NameTileFile(int fd, int folderFd, const char* name, bool& unsupported) {
#ifdef O_TMPFILE
    const int linked = LinkDescriptor(fd, folderFd, name);
    const int linkError = errno;
    // Some file systems only report a failed write when the file is closed.
    if (close(fd) != 0 && linked == 0 && errno != EINTR) {
        unlinkat(folderFd, name, 0);
        throw EWriteError();
    }
    if (linked == 0) return true;
    // No /proc: the folder is there, its descriptor's entry is not.
    if (linkError == ENOENT && faccessat(folderFd, ".", F_OK, 0) == 0) unsupported = true;
    return false;
#else
    (void)folderFd;
    (void)name;
    close(fd);
    unsupported = true;
    return false;
#endif
}

bool WriteNewTileFile(int folderFd, const char* name, std::span<const std::uint8_t> bytes,
                      bool& unsupported) {
    const int fd = CreateUnnamedTileFile(folderFd, bytes, unsupported);
    return fd >= 0 && NameTileFile(fd, folderFd, name, unsupported);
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
        if (done <= 0) throw EWriteError();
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
    if (closed != 0) throw EWriteError();
    if (::rename(temporary_.constData(), QFile::encodeName(path_).constData()) != 0) {
        throw FileCreateError(path_, errno);
    }
    committed_ = true;
}

}  // namespace parketon::engine
