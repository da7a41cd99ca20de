#include "tiling/tilefile.h"

#include "core/errors.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

namespace parketon::tiling {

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

[[noreturn]] void ThrowCreateError(const QByteArray& target, int errnum) {
    throw FileCreateError(QFile::decodeName(target), errnum);
}

// Refuses an existing file that may not be written, as an overwrite in place would: the
// rename alone would replace a write-protected file. One call, since it runs for every tile;
// a folder of that name is refused by the rename, with the same reason.
void CheckTarget(const QByteArray& target) {
    if (faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return;
    ThrowCreateError(target, errno);
}

}  // namespace

void WriteTileFile(const QByteArray& nativePath, std::span<const std::uint8_t> bytes) {
    CheckTarget(nativePath);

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

    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            discard();
            throw EWriteError();
        }
        data += written;
        left -= std::size_t(written);
    }
    // Some file systems only report a failed write when the file is closed.
    const int closed = close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) {
        discard();
        throw EWriteError();
    }
    if (rename(temporary.c_str(), nativePath.constData()) != 0) {
        const int errnum = errno;
        discard();
        ThrowCreateError(nativePath, errnum);
    }
}

void WriteTileFile(const QString& path, std::span<const std::uint8_t> bytes) {
    WriteTileFile(QFile::encodeName(path), bytes);
}

}  // namespace parketon::tiling
