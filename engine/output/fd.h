#pragma once

namespace parketon::engine {

/**
 * An open file descriptor, closed when the wrapper goes. -1 stands for none (an open that
 * failed); the caller looks at errno right after the open, before anything else can change it.
 */
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /** Gives the descriptor up without closing it. */
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /** Opens a folder for reading names relative to it (openat, linkat); -1 on failure. */
    static Fd OpenFolder(const char* path);
    /** The same folder opened again relative to `folderFd`, for a thread of its own. */
    static Fd ReopenFolder(int folderFd);

private:
    int fd_ = -1;
};

}  // namespace parketon::engine
