#include "controls/ComTermCharsets.h"

namespace cport {

namespace {

// The special graphics set's glyphs for 0x60..0x7E, as cell codes 1..31.
constexpr char32_t kGraphics[31] = {
    0x25C6, // ` diamond
    0x2592, // a checkerboard
    0x2409, // b HT
    0x240C, // c FF
    0x240D, // d CR
    0x240A, // e LF
    0x00B0, // f degree
    0x00B1, // g plus/minus
    0x2424, // h NL
    0x240B, // i VT
    0x2518, // j lower right corner
    0x2510, // k upper right corner
    0x250C, // l upper left corner
    0x2514, // m lower left corner
    0x253C, // n crossing lines
    0x23BA, // o scan line 1
    0x23BB, // p scan line 3
    0x2500, // q scan line 5, horizontal line
    0x23BC, // r scan line 7
    0x23BD, // s scan line 9
    0x251C, // t left tee
    0x2524, // u right tee
    0x2534, // v bottom tee
    0x252C, // w top tee
    0x2502, // x vertical bar
    0x2264, // y less or equal
    0x2265, // z greater or equal
    0x03C0, // { pi
    0x2260, // | not equal
    0x00A3, // } pound
    0x00B7, // ~ centred dot
};

} // namespace

void TTermCharsets::Designate(int g, char set) {
    if (g < 0 || g > 1) return;
    switch (set) {
    case 'B':
    case '1': sets_[g] = 'B'; break;
    case '0':
    case '2': sets_[g] = '0'; break;
    case 'A': sets_[g] = 'A'; break;
    default: return;
    }
    SetShift(shift_);
}

void TTermCharsets::SetShift(int shift) {
    shift_ = shift;
    mapping_ = sets_[shift_] != 'B';
}

std::uint8_t TTermCharsets::Map(std::uint8_t byte) const {
    switch (sets_[shift_]) {
    case '0':
        if (byte == 0x5F) return ' '; // blank
        if (byte >= 0x60 && byte <= 0x7E) return std::uint8_t(byte - 0x5F);
        return byte;
    case 'A': return byte == '#' ? 0xA3 : byte;
    default: return byte;
    }
}

char32_t TTermCharsets::CellUnicode(std::uint8_t cell) {
    return IsGraphicsCell(cell) ? kGraphics[cell - 1] : char32_t(cell);
}

} // namespace cport
