/*
 * Reads the system clock once and splits it into whole seconds, which UtcParts turns into calendar
 * fields, and the millisecond remainder: 1500 ms gives second 1 and ".500".
 */
#include "platform/UtcTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/CalendarTime.h"

namespace cport {

std::string UtcTimeText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::tm utc{};
    UtcParts(std::time_t(ms / 1000), utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms % 1000));
    return text;
}

} // namespace cport
