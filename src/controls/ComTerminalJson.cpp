#include "controls/ComTerminalJson.h"

#include <cstdio>

#include "controls/ComTerminal.h"
#include "escape/EscapeJson.h"

namespace cport {

namespace {

std::string HexColor(std::uint32_t bgr) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(bgr & 0xFF), unsigned((bgr >> 8) & 0xFF),
                  unsigned((bgr >> 16) & 0xFF));
    return text;
}

} // namespace

std::string TerminalScreenJson(const TCustomComTerminal& terminal, const std::string& sent) {
    const TComTermBuffer& grid = terminal.Grid();
    const int cols = grid.GridColumns(), rows = grid.GridRows();
    std::string out = "{\"cols\": " + std::to_string(cols) + ", \"rows\": " + std::to_string(rows);
    out += ", \"caret\": [" + std::to_string(terminal.CaretCell().X) + ", " +
           std::to_string(terminal.CaretCell().Y) + "]";
    out += ", \"text\": [";
    for (int y = 1; y <= rows; ++y) {
        std::string line;
        for (int x = 1; x <= cols; ++x) {
            const unsigned char ch = grid.GetCell(x, y).CellChar;
            line += ch ? char(ch) : ' ';
        }
        out += (y > 1 ? ", " : "") + JsonString(line);
    }
    out += "], \"cells\": [";
    for (int y = 1; y <= rows; ++y) {
        out += y > 1 ? ", [" : "[";
        for (int x = 1; x <= cols; ++x) {
            const TermCell cell = grid.GetCell(x, y);
            out += (x > 1 ? ", [" : "[") + std::to_string(cell.CellChar) + ", \"" + HexColor(cell.ForeColor) +
                   "\", \"" + HexColor(cell.BackgroundColor) + "\", " + (cell.Underlined ? "true" : "false") +
                   "]";
        }
        out += "]";
    }
    out += "], \"sent\": " + JsonString(sent) + "}";
    return out;
}

} // namespace cport
