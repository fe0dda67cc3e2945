#pragma once
// The character sets of the fuller VT100: G0 and G1, each designated as US ASCII,
// the UK set or the DEC special graphics set, with SO selecting G1 and SI G0. No Qt.
//
// A graphics character is stored in its cell as the codes 1..31 (the special graphics
// set's 0x60..0x7E in order), where the grid never holds a received byte: the cell
// stays one byte, and the glyph is known from the code alone. The UK set's pound
// sign is stored as Latin-1's 0xA3.
#include <cstdint>

namespace cport {

class TTermCharsets {
public:
    // `set` is the designator's final byte: "B" US ASCII, "A" UK, "0" special graphics;
    // "1" and "2" (alternate character ROMs) count as "B" and "0". Any other leaves G0/G1 as they are.
    void Designate(int g, char set);
    void ShiftOut() { SetShift(1); } // SO: G1
    void ShiftIn() { SetShift(0); }  // SI: G0
    // False while the selected set is US ASCII: nothing to map.
    bool Mapping() const { return mapping_; }
    // The cell byte for a received printable byte in the selected set.
    std::uint8_t Map(std::uint8_t byte) const;
    void Reset() { *this = TTermCharsets(); }

    // The character a cell byte shows: the graphics glyph's Unicode code point for 1..31,
    // else the byte as Latin-1.
    static char32_t CellUnicode(std::uint8_t cell);
    static bool IsGraphicsCell(std::uint8_t cell) { return cell >= 1 && cell <= 31; }

    bool operator==(const TTermCharsets&) const = default;

private:
    void SetShift(int shift);

    char sets_[2] = {'B', 'B'};
    int shift_ = 0;
    bool mapping_ = false;
};

} // namespace cport
