#include "cut/newfile.h"

#include "core/errors.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace parketon::cut {

bool WriteNewFile(int folderFd, const QByteArray& name, std::span<const std::uint8_t> bytes,
                  bool& unsupported) {
#ifdef O_TMPFILE
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Any refusal here (no O_TMPFILE on this file system, no access, no space) is left to
        // the caller's ordinary write, which reports it in the window's words.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unsupported = true;
        return false;
    }
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ::close(fd);  // the unnamed file goes with its descriptor
            throw EWriteError();
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Naming a descriptor needs its /proc entry (AT_EMPTY_PATH needs a capability).
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int linked = ::linkat(AT_FDCWD, self, folderFd, name.constData(), AT_SYMLINK_FOLLOW);
    const int linkError = errno;
    // Some file systems only report a failed write when the file is closed.
    if (::close(fd) != 0 && linked == 0 && errno != EINTR) {
        ::unlinkat(folderFd, name.constData(), 0);
        throw EWriteError();
    }
    if (linked == 0) return true;
    if (linkError == ENOENT && ::faccessat(folderFd, ".", F_OK, 0) == 0) unsupported = true;
    return false;
#else
    (void)folderFd;
    (void)name;
    (void)bytes;
    unsupported = true;
    return false;
#endif
}

}  // namespace parketon::cut
