#pragma once
// Calendar conversions whose calls differ between Linux's C library and Windows's.
#include <ctime>

namespace cport {

// The seconds since the epoch of a broken-down UTC time (timegm); fields normalised.
std::time_t UtcSeconds(std::tm& utc);
// Broken-down UTC and local time of `when`, thread-safe; false when it cannot be shown.
bool UtcParts(std::time_t when, std::tm& out);
bool LocalParts(std::time_t when, std::tm& out);

} // namespace cport
