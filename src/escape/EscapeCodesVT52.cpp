#include "escape/EscapeCodesVT52.h"

namespace cport {

FeedResult TEscapeCodesVT52::FeedChar(unsigned char ch) {
    return FeedSequenceByte(ch);
}

TEscapeCode TEscapeCodesVT52::Decide() {
    switch (collected_[0]) {
    case 'A': return ecCursorUp;        // cursor up
    case 'B': return ecCursorDown;      // cursor down
    case 'C': return ecCursorRight;     // cursor right
    case 'D': return ecCursorLeft;      // cursor left
    case 'H': return ecCursorHome;      // cursor home
    case 'I': return ecReverseLineFeed; // reverse line feed
    case 'J': return ecEraseScreenFrom; // erase to end of screen
    case 'K': return ecEraseLineFrom;   // erase to end of line
    case 'Z': return ecIdentify;        // identify
    case 'Y':                           // direct cursor address: ESC Y row+31 column+31
        if (collected_.size() < 3) return ecNotCompleted;
        // Replaced rather than appended, so an owner that never empties the list
        // cannot make it grow.
        paramList_.assign({std::to_string(static_cast<unsigned char>(collected_[1]) - 31),
                           std::to_string(static_cast<unsigned char>(collected_[2]) - 31)});
        return ecCursorMove;
    case '/': // identify response: ESC / Z
        if (collected_.size() < 2) return ecNotCompleted;
        return collected_ == "/Z" ? ecIdentResponse : ecUnknown;
    case '(': // an ANSI character set designator sent to a VT52: its final byte belongs to
    case ')': // the sequence and is never drawn
    case '*':
    case '+': return collected_.size() < 2 ? ecNotCompleted : ecUnknown;
    default: return ecUnknown;
    }
}

std::string TEscapeCodesVT52::CodeToText(TEscapeCode code, const TParamList* params) const {
    const std::string esc(1, kEsc);
    switch (code) {
    case ecCursorUp: return esc + "A";
    case ecCursorDown: return esc + "B";
    case ecCursorLeft: return esc + "D";
    case ecCursorRight: return esc + "C";
    case ecCursorHome: return esc + "H";
    case ecCursorMove: {
        // Unsigned arithmetic: the character code wraps instead of overflowing.
        auto coord = [](int value) { return static_cast<char>(static_cast<unsigned>(value) + 31u); };
        return esc + "Y" + coord(ParamValue(1, params)) + coord(ParamValue(2, params));
    }
    case ecReverseLineFeed: return esc + "I";
    case ecEraseLineFrom: return esc + "K";
    case ecEraseScreenFrom: return esc + "J";
    case ecIdentify: return esc + "Z";
    case ecIdentResponse: return esc + "/Z";
    default: return "";
    }
}

} // namespace cport
