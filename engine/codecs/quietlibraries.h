#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace parketon::engine {

/**
 * While it lives, standard error goes nowhere. The image libraries under Qt's readers
 * (libpng, libtiff, libjpeg through Qt's message handler) print their own complaints to
 * standard error; a failure is reported once, in our words, so a decode runs inside one of
 * these. Only for code on one thread with nothing of ours to say meanwhile.
 */
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && sink >= 0) ::dup2(sink, STDERR_FILENO);
        if (sink >= 0) ::close(sink);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

}  // namespace parketon::engine
