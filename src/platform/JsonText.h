#pragma once
// The one way the program writes JSON values: strings escaped so that any reader takes them
// (control characters, quotes, and every character outside ASCII as \uXXXX; text that is
// not UTF-8 read as Latin-1, see TextEncoding.h), and numbers with a fixed precision.
#include <string>
#include <string_view>

namespace cport {

// "\"...\"" for `text`.
std::string JsonString(std::string_view text);
// JsonString, or null for an empty text.
std::string JsonStringOrNull(std::string_view text);
// `value` with three decimals; null when it is negative (not measured).
std::string JsonMilliseconds(double value);

} // namespace cport
