#include "escape/EscapeCodesVT100.h"

namespace cport {

namespace {

bool IsLetter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

} // namespace

FeedResult TEscapeCodesVT100::FeedChar(unsigned char ch) {
    const FeedResult result = FeedSequenceByte(ch);
    if (result == frCode) inControlSequence_ = false;
    return result;
}

TEscapeCode TEscapeCodesVT100::Decide() {
    if (inControlSequence_) return DecideControlSequence();
    if (collected_[0] == '[') { // CSI - control sequence introducer
        inControlSequence_ = true;
        return ecNotCompleted;
    }
    return DecideSimple();
}

TEscapeCode TEscapeCodesVT100::DecideSimple() const {
    if (collected_.size() == 1) {
        switch (collected_[0]) {
        case 'H': return ecSetTab;              // HTS - horizontal tab set
        case '7': return ecSaveCaretAndAttr;    // DECSC - save cursor
        case '8': return ecRestoreCaretAndAttr; // DECRC - restore cursor
        case 'c': return ecReset;               // RIS - reset to initial state
        case '#':                               // DEC line attributes, one more byte
        case 'O':                               // SS3 - application cursor keys, one more byte
        case '(':                               // SCS - designate G0 ... G3: the set's final byte
        case ')':                               // comes next and belongs to the sequence, so that
        case '*':                               // it is never drawn as text
        case '+': return ecNotCompleted;
        default: return ecUnknown;
        }
    }
    if (collected_ == "#8") return ecTest; // DECALN - screen alignment test
    if (collected_[0] == 'O') {
        switch (collected_[1]) {
        case 'A': return ecAppCursorUp;    // SS3 A
        case 'B': return ecAppCursorDown;  // SS3 B
        case 'C': return ecAppCursorRight; // SS3 C
        case 'D': return ecAppCursorLeft;  // SS3 D
        default: return ecUnknown;
        }
    }
    return ecUnknown;
}

TParamList TEscapeCodesVT100::SplitParams(std::string_view text) {
    TParamList params;
    std::string field;
    for (char ch : text) {
        if (ch == ';' && !field.empty()) {
            params.push_back(std::move(field));
            field.clear();
        } else {
            field += ch;
        }
    }
    if (!field.empty()) params.push_back(std::move(field));
    return params;
}

TEscapeCode TEscapeCodesVT100::DecideControlSequence() {
    const char final = collected_.back();
    if (!IsLetter(final)) {
        if (collected_.size() < kMaxControlSequence) return ecNotCompleted;
        paramList_.clear();
        return ecUnknown;
    }
    paramList_ = SplitParams(std::string_view(collected_).substr(1, collected_.size() - 2));
    // The tables decide on the first character of the first entry (entries are never empty).
    const bool none = paramList_.empty();
    const char first = none ? 0 : paramList_[0][0];
    bool keep = true;
    TEscapeCode code = ecUnknown;
    switch (final) {
    case 'A': code = ecCursorUp; break;    // CUU - cursor up
    case 'B': code = ecCursorDown; break;  // CUD - cursor down
    case 'C': code = ecCursorRight; break; // CUF - cursor forward
    case 'D': code = ecCursorLeft; break;  // CUB - cursor back
    case 'H': code = ecCursorHome; break;  // CUP - cursor position
    case 'f': code = ecCursorMove; break;  // HVP - horizontal and vertical position
    case 'J':                              // ED - erase in display
        code = none || first == '0' ? ecEraseScreenFrom : first == '2' ? ecEraseScreen : ecUnknown;
        keep = false;
        break;
    case 'K': // EL - erase in line
        code = none || first == '0' ? ecEraseLineFrom : first == '2' ? ecEraseLine : ecUnknown;
        keep = false;
        break;
    case 'g': // TBC - tabulation clear
        code = none || first == '0' ? ecClearTab : first == '3' ? ecClearAllTabs : ecUnknown;
        keep = false;
        break;
    case 'n': // DSR - device status report
        code = first == '0'   ? ecReportDeviceOK
               : first == '3' ? ecReportDeviceFailure
               : first == '5' ? ecQueryDevice
               : first == '6' ? ecQueryCursorPos
                              : ecUnknown;
        keep = false;
        break;
    case 'c': // DA - device attributes: a request, or the answer ?1;x
        if (paramList_.empty() || (paramList_.size() == 1 && paramList_[0] == "0"))
            code = ecIdentify;
        else if (paramList_.size() == 2 && paramList_[0] == "?1")
            code = ecIdentResponse;
        break;
    case 'm': code = ecAttributes; break;      // SGR - select graphic rendition
    case 'h': code = ecSetMode; break;         // SM - set mode
    case 'l': code = ecResetMode; break;       // RM - reset mode
    case 's': code = ecSaveCaret; break;       // SCOSC - save cursor position
    case 'u': code = ecRestoreCaret; break;    // SCORC - restore cursor position
    case 'R': code = ecReportCursorPos; break; // CPR - cursor position report
    default: break;
    }
    if (!keep) paramList_.clear();
    return code;
}

std::string TEscapeCodesVT100::CodeToText(TEscapeCode code, const TParamList* params) const {
    const std::string esc(1, kEsc);
    auto p = [params](int index) { return std::to_string(ParamValue(index, params)); };
    switch (code) {
    case ecCursorUp: return esc + "[A";
    case ecCursorDown: return esc + "[B";
    case ecCursorLeft: return esc + "[D";
    case ecCursorRight: return esc + "[C";
    case ecCursorHome: return esc + "[H";
    case ecCursorMove: return esc + "[" + p(1) + ";" + p(2) + "f";
    case ecAppCursorLeft: return esc + "OD";
    case ecAppCursorRight: return esc + "OC";
    case ecAppCursorUp: return esc + "OA";
    case ecAppCursorDown: return esc + "OB";
    case ecEraseLineFrom: return esc + "[K";
    case ecEraseScreenFrom: return esc + "[J";
    case ecEraseLine: return esc + "[2K";
    case ecEraseScreen: return esc + "[2J";
    case ecSetTab: return esc + "H";
    case ecClearTab: return esc + "[g";
    case ecClearAllTabs: return esc + "[3g";
    case ecIdentify: return esc + "[c";
    case ecIdentResponse: return esc + "[?1;" + p(1) + "c";
    case ecQueryDevice: return esc + "[5n";
    case ecReportDeviceOK: return esc + "[0n";
    case ecReportDeviceFailure: return esc + "[3n";
    case ecQueryCursorPos: return esc + "[6n";
    case ecReportCursorPos: return esc + "[" + p(1) + ";" + p(2) + "R";
    case ecAttributes: return esc + "[m"; // the texts carry no parameters
    case ecSetMode: return esc + "[h";
    case ecResetMode: return esc + "[l";
    case ecReset: return esc + "c";
    case ecSaveCaretAndAttr: return esc + "7";
    case ecRestoreCaretAndAttr: return esc + "8";
    case ecSaveCaret: return esc + "[s";
    case ecRestoreCaret: return esc + "[u";
    case ecTest: return esc + "#8";
    default: return ""; // ecUnknown, ecNotCompleted, ecReverseLineFeed
    }
}

} // namespace cport
