/*
 * Checks bytes against the UTF-8 rules one sequence at a time and re-encodes text that fails as
 * Latin-1. One bad or cut-off sequence makes DeviceText treat the whole text as Latin-1, so its
 * valid multi-byte characters are converted byte by byte too.
 */
#include "platform/TextEncoding.h"

namespace cport {

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when none starts there.
size_t SequenceLength(std::string_view s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0; // overlong
        if (b0 == 0xED) hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90; // overlong
        if (b0 == 0xF4) hi = 0x8F; // above U+10FFFF
    } else {
        // 0x80 to 0xC1 and 0xF5 up: a stray continuation byte, an overlong lead, or a lead past
        // U+10FFFF.
        return 0;
    }
    // Comes before any later byte is read, so a sequence cut off by the end is refused, not read
    // past.
    if (at + n > s.size()) return 0;
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

} // namespace

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = SequenceLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string DeviceText(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    return Latin1Text(bytes);
}

std::string Latin1Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // The top two bits go into the first byte, the low six into the second: 0xE9 becomes
            // C3 A9.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string_view Utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // text[end] is the first byte left out; while it continues a character the cut moves back, so
    // "é" with limit 1 gives an empty view.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace cport
