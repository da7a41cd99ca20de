#pragma once

#include <exception>
#include <utility>

namespace parketon::widgets {

/**
 * Shows a failure that escaped an event handler in the application's error box. Silent
 * aborts show nothing; unknown exceptions show their what() text.
 */
void ReportFailure(std::exception_ptr failure);

/**
 * Runs one event handler so that no exception crosses Qt's event loop: a failure ends the
 * handler where it happened and is shown in the application's error box.
 */
template <typename Handler>
void Guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ReportFailure(std::current_exception());
    }
}

}  // namespace parketon::widgets
