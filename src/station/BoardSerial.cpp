#include "station/BoardSerial.h"

#include <cstdio>

std::optional<std::string> BoardSerialProblem(std::string_view text) {
    if (text.empty()) return std::string("a serial is needed (scan the board's serial, then Enter)");
    if (text.size() > kMaxBoardSerial)
        return "a serial has at most " + std::to_string(kMaxBoardSerial) + " characters; this one has " +
               std::to_string(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c > 0x20 && c < 0x7F) continue;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", c);
        return std::string("a serial is printable ASCII without spaces; character ") + std::to_string(i + 1) +
               " is " + (c == ' ' ? std::string("a space") : std::string(code));
    }
    return std::nullopt;
}

std::string SerialDetail(std::string_view serial) {
    std::string out = "serial=";
    for (char c : serial) {
        if (c == '%')
            out += "%25";
        else if (c == ';')
            out += "%3B";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string DetailValueText(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
            HexDigit(value[i + 2]) >= 0) {
            out += char(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string DetailField(std::string_view detail, std::string_view key) {
    while (!detail.empty()) {
        const size_t end = detail.find(';');
        const std::string_view pair = detail.substr(0, end);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return DetailValueText(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        detail.remove_prefix(end + 1);
    }
    return {};
}

std::optional<std::string> SerialIdentityProblem(const std::string& serial, const std::string& identity) {
    if (identity == serial) return std::nullopt;
    if (identity.empty()) return "the console reported no identity to compare with the serial " + serial;
    return "the console reports the identity " + identity + ", the scanned serial is " + serial;
}

std::string JoinDetail(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + ";" + b;
}
