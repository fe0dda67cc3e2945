#pragma once
// The application's default error display: where an exception ends that no handler
// caught. The Qt glue installs a message box; without it the message goes to stderr.
#include <exception>
#include <functional>
#include <string>

namespace cport {

// Shows one message on the main thread. Returns the previous display.
using ErrorDisplay = std::function<void(const std::string& message)>;
ErrorDisplay SetErrorDisplay(ErrorDisplay display);

// The text shown for an exception: what() of a std::exception, a fixed text otherwise.
std::string ExceptionMessage(std::exception_ptr error);

// On the main thread the display runs at once; from another thread it is queued for the
// main thread, so a worker never waits for a message box.
void ShowException(std::exception_ptr error);

// Inside a catch block: shows the exception being handled.
inline void HandleException() {
    ShowException(std::current_exception());
}

// Runs a handler; whatever it throws goes to the display instead of the caller (for
// example Qt's event loop). Returns false when the handler threw.
template <typename F> bool Guarded(F&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        HandleException();
        return false;
    }
}

} // namespace cport
