#pragma once
// A name or text from the ledger as it may be printed on one line: control characters and
// the backslash become C escapes (\n, \t, \\, \x1b), so a station named with a line end
// cannot forge a line of `ledger status` or of a message. Other bytes are kept.
#include <string>

std::string PrintableText(const std::string& text);
