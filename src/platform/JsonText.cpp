#include "platform/JsonText.h"

#include <cstdio>

#include "platform/TextEncoding.h"

namespace cport {

namespace {

void Escape(std::string& out, unsigned code) {
    // Takes one 16-bit unit; larger code points arrive here as two calls.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", code & 0xFFFF);
    out += buf;
}

} // namespace

std::string JsonString(std::string_view text) {
    const std::string utf8 = DeviceText(text);
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0x80) {
            // Well-formed after DeviceText: the sequence's length follows from its first byte.
            const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            // Strips the length bits from the first byte: for C3 A9, n is 2, the mask 0x1F leaves
            // 3, and the next byte makes it 0xE9.
            unsigned code = b & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            if (code >= 0x10000) {
                code -= 0x10000;
                Escape(out, 0xD800 + (code >> 10));
                Escape(out, 0xDC00 + (code & 0x3FF));
            } else {
                Escape(out, code);
            }
            i += n;
            continue;
        }
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (b < 0x20 || b == 0x7f)
                Escape(out, b);
            else
                out += char(b);
        }
        ++i;
    }
    return out + "\"";
}

std::string JsonStringOrNull(std::string_view text) {
    return text.empty() ? "null" : JsonString(text);
}

std::string JsonMilliseconds(double value) {
    if (value < 0) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

} // namespace cport
