#pragma once

// Checks that need a process of their own: a resource limit or a change of user that must not
// outlive the check. Header-only, so that tests without Qt Widgets can use it too.

#include <QString>

#include <sys/wait.h>
#include <unistd.h>
#include <functional>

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

/** What the statuses mean, for a failure message. */
inline const char* ChildStatusLegend() {
    return "-1: crashed, 10: fault not set up, 11: wrong text, 12: other failure, 13: no failure";
}

}  // namespace parketon::testsupport
