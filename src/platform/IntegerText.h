#pragma once
// The integer text conversion the settings rely on: optional leading blanks, an
// optional sign, then decimal digits or hexadecimal digits after "$", "x" or "0x".
#include <cstdint>
#include <optional>
#include <string_view>

namespace cport {

// The number, or nothing when the text is not wholly one (trailing characters included)
// or does not fit: decimal must lie in the signed 32-bit range; hexadecimal may use all
// 32 bits ("$FFFFFFFF" is -1) and is then negated by a leading "-".
std::optional<std::int32_t> TextToInt(std::string_view text);

// TextToInt, with `fallback` when the text is not a number.
std::int32_t TextToIntDef(std::string_view text, std::int32_t fallback);

} // namespace cport
