#include "core/fileopen.h"

#include "core/errors.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace parketon {

int TryOpenRegularFile(const QString& path, int& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        // The kernel's own word for a FIFO or device with nothing on the other side.
        error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        return -1;
    }
    // A regular file never blocks; clear the flag so that readers see ordinary semantics.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int OpenRegularFile(const QString& path) {
    int error = 0;
    const int fd = TryOpenRegularFile(path, error);
    if (fd < 0) throw FileOpenError(path, error);
    return fd;
}

}  // namespace parketon
