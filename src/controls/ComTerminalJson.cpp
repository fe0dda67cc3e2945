/*
 * Writes a terminal's screen as JSON by appending to one string, without changing the terminal.
 * TerminalScreenJson goes over the grid twice, first for readable rows through TextRowJson, then
 * for each cell's character and its colours through HexColor.
 */
#include "controls/ComTerminalJson.h"

#include <cstdio>
#include <string>
#include <utility>

#include "controls/ComTerminal.h"
#include "escape/EscapeJson.h"

namespace cport {

namespace {

// Red is the low byte: 0x0080FF gives "#FF8000". Seven characters and the terminator fill the
// buffer exactly.
std::string HexColor(std::uint32_t bgr) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(bgr & 0xFF), unsigned((bgr >> 8) & 0xFF),
                  unsigned((bgr >> 16) & 0xFF));
    return text;
}

// One row of "text": bytes as Latin-1, a graphics cell (1..31) as the glyph it shows, so
// that the row reads as the screen looks.
std::string TextRowJson(const TComTermBuffer& grid, int y) {
    std::string out = "\"";
    for (int x = 1; x <= grid.GridColumns(); ++x) {
        const unsigned char ch = grid.GetCell(x, y).CellChar;
        if (TTermCharsets::IsGraphicsCell(ch)) {
            char text[8];
            std::snprintf(text, sizeof text, "\\u%04x", unsigned(TTermCharsets::CellUnicode(ch)));
            out += text;
        } else {
            // An empty cell becomes a space, so that positions in the row still match grid
            // columns.
            const std::string one = JsonBytes(std::string(1, ch ? char(ch) : ' '));
            // JsonBytes returns its text in quotes; they are cut off here because the whole row
            // shares one pair.
            out.append(one, 1, one.size() - 2);
        }
    }
    return out + "\"";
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
        out += (y > 1 ? ", " : "") + TextRowJson(grid, y);
    }
    out += "], \"cells\": [";
    for (int y = 1; y <= rows; ++y) {
        out += y > 1 ? ", [" : "[";
        for (int x = 1; x <= cols; ++x) {
            TermCell cell = grid.GetCell(x, y);
            // Works on a copy, so the grid keeps its colours. Empty cells are left unswapped and
            // report their stored colours.
            if (terminal.ReverseScreen() && cell.CellChar) std::swap(cell.ForeColor, cell.BackgroundColor);
            out += (x > 1 ? ", [" : "[") + std::to_string(cell.CellChar) + ", \"" + HexColor(cell.ForeColor) +
                   "\", \"" + HexColor(cell.BackgroundColor) + "\", " + (cell.Underlined ? "true" : "false") +
                   "]";
        }
        out += "]";
    }
    out += "], \"sent\": " + JsonBytes(sent) + "}";
    return out;
}

} // namespace cport
