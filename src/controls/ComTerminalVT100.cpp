// The fuller VT100: what the terminal does, with FullVT100 on, for the codes and modes
// the designed tables leave unknown. The designed actions are in ComTerminalStream.cpp;
// the scrolling region and origin mode also shape the designed caret steps there.
#include <algorithm>
#include <string>

#include "controls/ComTerminal.h"

namespace cport {

void TCustomComTerminal::SetFullVT100(bool value) {
    if (value == fullVT100_) return;
    fullVT100_ = value;
    if (value) {
        wrapBeforeFull_ = wrapLines_;
        wrapLines_ = true; // long boot lines are not cut
    } else {
        wrapLines_ = wrapBeforeFull_;
        ResetFullState();
    }
    if (!Loading() && emulation_ != teNone) CreateDecoder();
}

// Back to the designed terminal's state: the whole screen scrolls, US ASCII, normal screen.
void TCustomComTerminal::ResetFullState() {
    marginTop_ = 1;
    marginBottom_ = std::max(1, grid_.GridRows());
    originMode_ = savedOriginMode_ = false;
    charsets_.Reset();
    savedCharsets_.Reset();
    SetReverseScreen(false);
}

// CUP and HVP: in origin mode rows count from the region's top and stay inside it.
void TCustomComTerminal::CursorAddress(int column, int row) {
    if (originMode_)
        PlaceCaret(column, std::clamp(row + marginTop_ - 1, marginTop_, marginBottom_));
    else
        PlaceCaret(column, row);
}

void TCustomComTerminal::SetReverseScreen(bool on) {
    if (on == reverseScreen_) return;
    reverseScreen_ = on;
    image_.MarkStale();
    viewport()->update();
}

bool TCustomComTerminal::PerformFullCode(TEscapeCode code, TParamList* params) {
    if (!fullVT100_) return false;
    const int x = caretCell_.X, y = caretCell_.Y;
    auto p = [params](int index) { return TEscapeCodes::ParamValue(index, params); };
    // A missing or zero parameter means the default here, as a VT100 reads it.
    auto given = [&](int index) { return params && int(params->size()) >= index && p(index) > 0; };
    switch (code) {
    case ecIndex: StepCaret(StepLineFeed); return true; // IND
    case ecNextLine:                                    // NEL
        StepCaret(StepReturn);
        StepCaret(StepLineFeed);
        return true;
    case ecDesignateG0: // SCS
    case ecDesignateG1:
        if (params && !params->empty() && params->front().size() == 1)
            charsets_.Designate(code == ecDesignateG0 ? 0 : 1, params->front()[0]);
        return true;
    case ecSetMargins: { // DECSTBM; a region of less than two rows is refused
        const int top = given(1) ? p(1) : 1;
        const int bottom = given(2) ? p(2) : rows_;
        if (top < bottom && bottom <= rows_) {
            marginTop_ = top;
            marginBottom_ = bottom;
            CursorAddress(1, 1);
        }
        return true;
    }
    case ecEraseLineTo: // EL 1
        lastColumn_ = false;
        grid_.ClearLineTo(x, y);
        return true;
    case ecEraseScreenTo: // ED 1
        lastColumn_ = false;
        grid_.ClearScreenTo(x, y);
        return true;
    case ecQueryTermParams: { // DECREQTPARM: no parity, 8 bits, the fastest rates, no flags
        const int request = params && !params->empty() ? p(1) : 0;
        if (request != 0 && request != 1) return false;
        TParamList reply{request == 0 ? "2" : "3", "1", "1", "128", "128", "1", "0"};
        SendReply(ecReportTermParams, &reply);
        return true;
    }
    case ecEnterAnsiMode: SetEmulation(teVT100orANSI); return true; // VT52 ESC <
    default: return false;
    }
}

void TCustomComTerminal::ApplyFullMode(const std::string& mode, bool on) {
    if (mode == "?2") { // DECANM: reset switches to VT52; VT52's ESC < comes back
        if (!on) SetEmulation(teVT52);
    } else if (mode == "?5") { // DECSCNM - reverse screen
        SetReverseScreen(on);
    } else if (mode == "?6") { // DECOM - origin mode; the caret goes home either way
        originMode_ = on;
        CursorAddress(1, 1);
    }
}

} // namespace cport
