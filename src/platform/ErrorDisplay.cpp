/*
 * Turns an exception into text and brings it to the installed display on the main thread, or to
 * stderr when there is none or it throws. One mutex guards the installed display.
 */
#include "platform/ErrorDisplay.h"

#include <cstdio>
#include <mutex>

#include "platform/MainThread.h"

namespace cport {

namespace {

std::mutex displayMutex;

// Callers hold `displayMutex` while they use the reference.
ErrorDisplay& Display() {
    static ErrorDisplay display;
    return display;
}

void ShowNow(const std::string& message) {
    // The display is copied under the lock and called after its release, so it may take long or
    // call SetErrorDisplay itself without a deadlock.
    ErrorDisplay display;
    {
        std::lock_guard lock(displayMutex);
        display = Display();
    }
    if (display) {
        // A display that fails must not take the program with it.
        try {
            display(message);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace

ErrorDisplay SetErrorDisplay(ErrorDisplay display) {
    std::lock_guard lock(displayMutex);
    std::swap(Display(), display);
    return display;
}

std::string ExceptionMessage(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void ShowException(std::exception_ptr error) {
    if (!error) return;
    // The text is taken on the calling thread, so the queued call carries a string and not the
    // exception.
    std::string message = ExceptionMessage(error);
    if (IsMainThread())
        ShowNow(message);
    else
        QueueOnMainThread([message] { ShowNow(message); });
}

} // namespace cport
