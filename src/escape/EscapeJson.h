#pragma once
// One decoder answer as a line of JSON, for looking at what a decoder makes of a
// captured stream: {"char": 65} for a plain character, {"code": "ecCursorHome",
// "collected": "[10;20H", "params": ["10", "20"]} for a completed sequence.
// Bytes outside printable ASCII are written as \u00XX (short escapes for \n, \r,
// \t, \b, \f), so any byte string round-trips through a JSON reader as Latin-1.
#include <string>
#include <string_view>

#include "escape/EscapeCodes.h"

namespace cport {

// A byte string as a JSON string of its Latin-1 characters (platform/JsonText.h).
std::string JsonBytes(std::string_view bytes);

// The line (without newline) for `result` of the last FeedChar; "" for frPending.
std::string FeedResultJson(const TEscapeCodes& decoder, FeedResult result);

} // namespace cport
