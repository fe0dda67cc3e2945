#pragma once
// The trace switch of the device layer: when on, every device call is written to
// stderr with its arguments and its result or OS error text. Off by default; the
// program never turns it on by itself, tests and tools do.
namespace cport {

void SetDeviceTrace(bool on);
bool DeviceTraceEnabled();

// One line per call: "device: <call>(<printf args>) = <result>" plus ": <error text>"
// when `err` is not 0. Formats nothing when the trace is off.
void TraceDeviceCall(const char* call, long result, int err, const char* argsFormat, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace cport
