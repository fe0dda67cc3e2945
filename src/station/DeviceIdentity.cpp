#include "station/DeviceIdentity.h"

#include "platform/TextEncoding.h"

namespace {

constexpr size_t kMaxIdentity = 128;

} // namespace

void TDeviceIdentity::Line(const std::string& line) {
    std::string value = Capture(line);
    if (!value.empty()) value_ = std::move(value);
}

std::string TDeviceIdentity::Capture(const std::string& line) const {
    std::smatch match;
    if (!std::regex_search(line, match, pattern_) || !match[1].matched) return "";
    // Printable, without the record detail's separator, UTF-8 (bytes that are not are
    // Latin-1), cut between characters.
    const std::string text = cport::DeviceText(match[1].str());
    std::string value;
    for (unsigned char c : cport::Utf8Prefix(text, kMaxIdentity))
        value += c >= 0x20 && c != 0x7f && c != ';' ? char(c) : '?';
    const size_t begin = value.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return value.substr(begin, value.find_last_not_of(' ') - begin + 1);
}

std::string TDeviceIdentity::Take() {
    std::string value;
    value.swap(value_);
    return value;
}
