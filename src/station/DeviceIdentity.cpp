/*
 * Keeps the latest identity found in the console lines, cleaned for the record, until Take empties
 * it.
 */
#include "station/DeviceIdentity.h"

namespace {

constexpr size_t kMaxIdentity = 128;

} // namespace

void TDeviceIdentity::Line(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, pattern_) || !match[1].matched) return;
    // Printable, and without the record detail's separator.
    std::string value;
    // Cut to 128 bytes before cleaning; " SN;42 " ends up as "SN?42".
    for (unsigned char c : match[1].str().substr(0, kMaxIdentity))
        value += c >= 0x20 && c != 0x7f && c != ';' ? char(c) : '?';
    const size_t begin = value.find_first_not_of(' ');
    // A blank capture leaves the earlier identity in place.
    if (begin == std::string::npos) return;
    value_ = value.substr(begin, value.find_last_not_of(' ') - begin + 1);
}

std::string TDeviceIdentity::Take() {
    std::string value;
    value.swap(value_);
    return value;
}
