/*
 * Closes, replaces and opens the descriptor an Fd owns.
 */
#include "engine/output/fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace parketon::engine {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd Fd::OpenFolder(const char* path) {
    return Fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd Fd::ReopenFolder(int folderFd) {
    // Unlike dup(), a new open has its own read position, so directory scans do not disturb each
    // other.
    return Fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace parketon::engine
