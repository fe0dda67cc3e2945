/*
 * Parses in one pass: blanks, sign and base prefix are consumed first, then digits accumulate in
 * 64 bits under a limit picked from base and sign.
 */
#include "platform/IntegerText.h"

namespace cport {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> TextToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Rejects empty text, a lone sign and a bare prefix such as "$", none of which has a digit
    // left to read.
    if (i == text.size()) return std::nullopt;

    std::uint64_t value = 0;
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < text.size(); ++i) {
        int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + std::uint64_t(d);
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the text is.
        if (value > limit) return std::nullopt;
    }
    // Two's complement on 32 bits: covers "-2147483648" and hexadecimal above 0x7FFFFFFF.
    std::uint32_t bits = std::uint32_t(value);
    // "-$1" becomes 0xFFFFFFFF here, which reads back as -1.
    if (negative) bits = 0u - bits;
    return std::int32_t(bits);
}

std::int32_t TextToIntDef(std::string_view text, std::int32_t fallback) {
    return TextToInt(text).value_or(fallback);
}

} // namespace cport
