#include "platform/CalendarTime.h"

namespace cport {

std::time_t UtcSeconds(std::tm& utc) {
    return timegm(&utc);
}

bool UtcParts(std::time_t when, std::tm& out) {
    return gmtime_r(&when, &out) != nullptr;
}

bool LocalParts(std::time_t when, std::tm& out) {
    return localtime_r(&when, &out) != nullptr;
}

} // namespace cport
