#pragma once
// Text from a device is bytes in whatever encoding its firmware prints. What the program
// keeps and passes on (JSON, the record, labels, the journal, the ledger) is UTF-8: bytes
// that are UTF-8 stay as they are, and any other text is taken as Latin-1, which maps every
// byte to one character (lossless, and readable for the Western European texts that are
// not UTF-8).
#include <string>
#include <string_view>

namespace cport {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);

// The bytes as they are when UTF-8, else each byte as the Latin-1 character of its value.
std::string DeviceText(std::string_view bytes);

// Each byte as the Latin-1 character of its value, whatever the bytes are: for byte strings
// that must come back unchanged (a decoder's input, a terminal's cells).
std::string Latin1Text(std::string_view bytes);

// The longest start of UTF-8 `text` of at most `limit` bytes that ends between characters.
std::string_view Utf8Prefix(std::string_view text, size_t limit);

} // namespace cport
