#pragma once

// Checks that need a process of their own: a resource limit or a change of user that must not
// outlive the check. Header-only, so that tests without Qt Widgets can use it too.

#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace parketon::testsupport {

// Exit statuses of a child that expects its action to fail with a given text.
inline constexpr int kFailedAsExpected = 0;
inline constexpr int kNoSetUp = 10;       // the child could not set up the fault (a limit, a user)
inline constexpr int kWrongText = 11;     // the expected exception, with another text
inline constexpr int kOtherFailure = 12;  // another exception
inline constexpr int kNoFailure = 13;     // the action succeeded

/**
 * Runs `body` in a forked child and returns the status it exits with, or -1 when the child
 * could not be started or did not exit (a crash). The body must not use test assertions.
 */
inline int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

/** In a child: how `action` ended, against an exception of type E with `message`. */
template <class E>
int FailureStatus(const std::function<void()>& action, const QString& message) {
    try {
        action();
    } catch (const E& e) {
        return e.message() == message ? kFailedAsExpected : kWrongText;
    } catch (...) {
        return kOtherFailure;
    }
    return kNoFailure;
}

/**
 * The peak resident memory of a forked child that runs `work`, less its memory at the start,
 * in bytes; -1 when `work` threw or the child could not be run.
 */
inline std::int64_t PeakGrowthInChild(const std::function<void()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const auto status = [](const char* field) {
            std::ifstream in("/proc/self/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(field, 0) == 0)
                    return std::stoll(line.substr(std::strlen(field))) * 1024;
            }
            return -1ll;
        };
        const long long start = status("VmRSS:");
        long long growth = -1;
        try {
            work();
            growth = status("VmHWM:") - start;
        } catch (...) {
        }
        (void)!::write(pipe[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(pipe[1]);
    long long growth = -1;
    if (pid < 0 || ::read(pipe[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(pipe[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return growth;
}

/** What the statuses mean, for a failure message. */
inline const char* ChildStatusLegend() {
    return "-1: crashed, 10: fault not set up, 11: wrong text, 12: other failure, 13: no failure";
}

}  // namespace parketon::testsupport
