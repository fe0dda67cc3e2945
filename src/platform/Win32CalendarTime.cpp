/*
 * Converts between UTC or local fields and seconds; the _s calls return 0 on success.
 */
#include "platform/CalendarTime.h"

namespace cport {

std::time_t UtcSeconds(std::tm& utc) {
    return _mkgmtime(&utc);
}

bool UtcParts(std::time_t when, std::tm& out) {
    return gmtime_s(&out, &when) == 0;
}

bool LocalParts(std::time_t when, std::tm& out) {
    return localtime_s(&out, &when) == 0;
}

} // namespace cport
