/*
 * Turns an errno value into text, or "error <number>" when strerror_s fails.
 */
#include <cstring>

#include "device/WinError.h"

namespace cport {

std::string ErrnoText(int err) {
    char buf[128];
    if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
    return buf;
}

} // namespace cport
