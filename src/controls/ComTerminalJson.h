#pragma once
// The screen of a terminal as one JSON object, for tools and tests that compare
// screens: {"cols": 80, "rows": 24, "caret": [x, y], "text": ["row 1", ...],
// "cells": [[[char, "#RRGGBB", "#RRGGBB", underline], ...], ...], "sent": "..."}.
// Empty cells are char 0 in "cells" and spaces in "text"; bytes are read as Latin-1, and a
// special graphics cell (1..31, the fuller VT100) as the glyph it shows. On a reverse
// screen "cells" gives the colours as shown, swapped.
#include <string>

namespace cport {

class TCustomComTerminal;

// `sent` is what the terminal answered the device.
std::string TerminalScreenJson(const TCustomComTerminal& terminal, const std::string& sent);

} // namespace cport
