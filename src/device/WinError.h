#pragma once
// The one table that turns an errno into the Windows error code a user of the
// Windows tool would see. The same errno means different things at different
// steps (ENODEV at open is a missing port, after open a vanished one), so the
// caller says which step failed.
#include <string>

namespace cport {

enum class ErrnoStep {
    Open,      // open() of the device node
    Lock,      // flock / TIOCEXCL taking the device for ourselves
    Configure, // tcsetattr, TCSETS2 and the serial ioctls of a setting
    Transfer,  // read, write, poll and queries on an open device
};

int WinErrorFromErrno(int err, ErrnoStep step);

// "<call>: <strerror>" for traces and diagnostics.
std::string ErrnoText(int err);

} // namespace cport
