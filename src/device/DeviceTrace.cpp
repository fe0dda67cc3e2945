/*
 * Keeps one process-wide switch and, while it is on, prints each reported call as a line on
 * stderr.
 */
#include "device/DeviceTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "device/WinError.h"

namespace cport {

namespace {
std::atomic<bool> gTrace{false};
}

void SetDeviceTrace(bool on) {
    // Relaxed order is enough, since the flag publishes no other data.
    gTrace.store(on, std::memory_order_relaxed);
}
bool DeviceTraceEnabled() {
    return gTrace.load(std::memory_order_relaxed);
}

void TraceDeviceCall(const char* call, long result, int err, const char* argsFormat, ...) {
    if (!DeviceTraceEnabled()) return;
    char args[256];
    va_list ap;
    va_start(ap, argsFormat);
    // Argument text beyond 255 characters is cut off.
    std::vsnprintf(args, sizeof args, argsFormat, ap);
    va_end(ap);
    if (err != 0)
        std::fprintf(stderr, "device: %s(%s) = %ld: %s\n", call, args, result, ErrnoText(err).c_str());
    else
        std::fprintf(stderr, "device: %s(%s) = %ld\n", call, args, result);
}

} // namespace cport
