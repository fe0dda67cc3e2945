#include <cstring>

#include "device/WinError.h"

namespace cport {

std::string ErrnoText(int err) {
    char buf[128];
    // GNU strerror_r returns the text, which may or may not be in buf.
    return strerror_r(err, buf, sizeof buf);
}

} // namespace cport
