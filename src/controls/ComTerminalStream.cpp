// The terminal's character stream: received blocks become characters and decoded
// codes, and each of those acts on the grid, the caret and the attributes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controls/ComTerminal.h"

namespace cport {

namespace {

// Colours of select graphic rendition 30..38 and 40..48, 0x00BBGGRR (39 and 49 are the
// control's own colours).
constexpr TColor kSgrColors[9] = {
    0x000000, // black
    0x0000FF, // red
    0x008000, // green
    0x00FFFF, // yellow
    0xFF0000, // blue
    0x800080, // purple
    0x0080FF, // orange
    0xFFFFFF, // white
    0x000080, // maroon
};

// Hides the caret for a scope, and shows it again also when the scope is left by an exception.
struct CaretHiddenScope {
    explicit CaretHiddenScope(TCustomComTerminal& t) : t(t) { t.HideTermCaret(); }
    ~CaretHiddenScope() { t.ShowTermCaret(); }
    TCustomComTerminal& t;
};

// Counts the blocks being handled (a handler may feed another one); decoders replaced
// meanwhile are freed when the outermost block is done, also when a handler threw.
struct FeedingScope {
    FeedingScope(int& depth, std::vector<std::unique_ptr<TEscapeCodes>>& retired)
        : depth(depth), retired(retired) {
        ++depth;
    }
    ~FeedingScope() {
        if (--depth == 0) retired.clear();
    }
    int& depth;
    std::vector<std::unique_ptr<TEscapeCodes>>& retired;
};

} // namespace

void TCustomComTerminal::HandleRxData(TComponent*, const char* buffer, int count) {
    std::string text(buffer, buffer + std::max(0, count));
    if (appendLF_) {
        std::string out;
        out.reserve(text.size() + text.size() / 16);
        for (char ch : text) {
            out += ch;
            if (ch == '\r') out += '\n';
        }
        text.swap(out);
    }
    if (force7Bit_)
        for (char& ch : text)
            ch = char(ch & 0x7F);
    ReceiveText(std::move(text));
}

void TCustomComTerminal::ReceiveText(std::string text) {
    RaiseStrRecieved(text);
    ShowText(text);
}

void TCustomComTerminal::ShowText(const std::string& text) {
    FeedBytes(text.data(), int(text.size()));
}

void TCustomComTerminal::FeedBytes(const char* bytes, int count) {
    CaretHiddenScope hidden(*this);
    FeedingScope feeding(feeding_, retiredDecoders_);
    for (int i = 0; i < count; ++i) {
        // Looked up for every byte: a handler may change the emulation, which replaces the
        // decoder (the old one stays alive until the block is done).
        TEscapeCodes* decoder = decoder_.get();
        if (!decoder) {
            HandleChar(bytes[i]);
            continue;
        }
        switch (decoder->FeedChar(static_cast<unsigned char>(bytes[i]))) {
        case frChar: HandleChar(char(decoder->LastChar())); break;
        case frCode: {
            // Emptied also when a handler fails, so that the next code never sees these.
            struct ParamsCleared {
                TParamList& list;
                ~ParamsCleared() { list.clear(); }
            } cleared{decoder->ParamList()};
            const TEscapeCode code = decoder->LastCode();
            // The handler gets its own copy of the text: it may feed the decoder more.
            if (!PerformCode(code, &decoder->ParamList()))
                RaiseUnhandledCode(code, std::string(decoder->Collected()));
            break;
        }
        case frPending: break;
        }
    }
}

void TCustomComTerminal::HandleChar(char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
    case 8: StepCaret(StepBackspace); break;
    case 9: StepCaret(StepTab); break;
    case 10: StepCaret(StepLineFeed); break;
    case 12: StepCaret(StepFormFeed); break;
    case 13: StepCaret(StepReturn); break;
    case 14: // SO - shift out, the fuller VT100 only (G1 stays US ASCII otherwise)
        if (fullVT100_) charsets_.ShiftOut();
        break;
    case 15: // SI - shift in
        if (fullVT100_) charsets_.ShiftIn();
        break;
    case 11: // VT - a line feed on a VT100; ignored by the designed terminal
        if (fullVT100_) StepCaret(StepLineFeed);
        break;
    default:
        if (byte >= 32) {
            if (lastColumn_) WrapPendingLine();
            TermCell cell = ComposeCell();
            cell.CellChar = charsets_.Mapping() ? charsets_.Map(byte) : byte;
            grid_.SetCell(caretCell_.X, caretCell_.Y, cell);
            if (Drawing()) DrawCell(caretCell_.X - viewOrigin_.X + 1, caretCell_.Y - viewOrigin_.Y + 1, cell);
            StepCaret(StepAdvance);
        }
        // bell, vertical tab and the other controls are ignored
        break;
    }
    RaiseChar(ch);
}

// The character before went into the last column with wrapping on: the line wraps now,
// when the next printable character comes, so that CR LF after a full line does not
// leave an empty row. With wrapping switched off meanwhile, it overwrites the last column.
void TCustomComTerminal::WrapPendingLine() {
    lastColumn_ = false;
    if (!wrapLines_) return;
    if (caretCell_.Y == marginBottom_) {
        grid_.ScrollRegionUp(marginTop_, marginBottom_);
        PlaceCaret(1, caretCell_.Y);
    } else {
        PlaceCaret(1, caretCell_.Y + 1);
    }
}

void TCustomComTerminal::StepCaret(CaretStep step) {
    const int x = caretCell_.X, y = caretCell_.Y;
    // Every step but the advance ends a pending wrap, also those that leave the caret where it is.
    if (step != StepAdvance) lastColumn_ = false;
    switch (step) {
    case StepAdvance:
        if (x < columns_)
            PlaceCaret(x + 1, y);
        else if (wrapLines_)
            lastColumn_ = true; // the caret stays in the last column until the next character
        // unwrapped: the caret stays on the last column, the next character overwrites it
        break;
    case StepReturn: PlaceCaret(1, y); break;
    // The scrolling region is the whole screen unless the fuller VT100 set one; below or above
    // it, the caret moves up to the screen's edge and nothing scrolls.
    case StepLineFeed:
        if (y == marginBottom_)
            grid_.ScrollRegionUp(marginTop_, marginBottom_);
        else
            PlaceCaret(x, y + 1);
        break;
    case StepReverseLineFeed:
        if (y == marginTop_)
            grid_.ScrollRegionDown(marginTop_, marginBottom_);
        else
            PlaceCaret(x, y - 1);
        break;
    case StepTab:
        if (const int t = grid_.NextTabStop(x + 1); t > 0) PlaceCaret(t, y);
        break;
    case StepBackspace: PlaceCaret(x - 1, y); break;
    case StepFormFeed: WipeScreen(); break;
    }
}

TermCell TCustomComTerminal::ComposeCell() const {
    TermCell cell;
    const TextAttributes& a = attributes_;
    cell.ForeColor = a.Bright ? altColor_ : a.Reverse ? a.BackgroundColor : a.ForeColor;
    cell.BackgroundColor = a.Reverse ? a.ForeColor : a.BackgroundColor;
    cell.Underlined = a.Underlined;
    return cell;
}

bool TCustomComTerminal::PerformCode(TEscapeCode code, TParamList* params) {
    const int x = caretCell_.X, y = caretCell_.Y;
    auto p = [params](int index) { return TEscapeCodes::ParamValue(index, params); };
    switch (code) {
    // Up and down stop at the scrolling region's edge when they start inside it.
    case ecCursorUp: // CUU
    case ecAppCursorUp: PlaceCaret(x, std::max(y - p(1), y >= marginTop_ ? marginTop_ : 1)); return true;
    case ecCursorDown: // CUD
    case ecAppCursorDown:
        PlaceCaret(x, std::min(y + p(1), y <= marginBottom_ ? marginBottom_ : rows_));
        return true;
    case ecCursorLeft: // CUB
    case ecAppCursorLeft: PlaceCaret(x - p(1), y); return true;
    case ecCursorRight: // CUF
    case ecAppCursorRight: PlaceCaret(x + p(1), y); return true;
    case ecCursorHome:                                         // CUP
    case ecCursorMove: CursorAddress(p(2), p(1)); return true; // HVP
    case ecReverseLineFeed: StepCaret(StepReverseLineFeed); return true;
    case ecEraseLineFrom: // EL 0
        lastColumn_ = false;
        grid_.ClearLineFrom(x, y);
        return true;
    case ecEraseScreenFrom: // ED 0
        lastColumn_ = false;
        grid_.ClearScreenFrom(x, y);
        return true;
    case ecEraseLine: // EL 2
        grid_.ClearLineFrom(1, y);
        PlaceCaret(1, y);
        return true;
    case ecEraseScreen: // ED 2
        grid_.ClearScreenFrom(1, 1);
        PlaceCaret(1, 1);
        return true;
    case ecSetTab: grid_.MarkTabStop(x, true); return true;    // HTS
    case ecClearTab: grid_.MarkTabStop(x, false); return true; // TBC 0
    case ecClearAllTabs: grid_.ClearTabStops(); return true;   // TBC 3
    case ecIdentify: {                                         // DA
        TParamList reply{"2"};
        SendReply(ecIdentResponse, &reply);
        return true;
    }
    case ecQueryDevice: SendReply(ecReportDeviceOK, nullptr); return true; // DSR 5
    case ecQueryCursorPos: { // DSR 6, rows counted from the region's top in origin mode
        TParamList reply{std::to_string(originMode_ ? y - marginTop_ + 1 : y), std::to_string(x)};
        SendReply(ecReportCursorPos, &reply);
        return true;
    }
    case ecAttributes: ApplyAttributes(params ? *params : TParamList{}); return true;  // SGR
    case ecSetMode: ApplyModes(params ? *params : TParamList{}, true); return true;    // SM
    case ecResetMode: ApplyModes(params ? *params : TParamList{}, false); return true; // RM
    case ecReset:                                                                      // RIS: attributes only
        lastColumn_ = false;
        ApplyAttributes(TParamList{"0"});
        return true;
    case ecSaveCaretAndAttr: // DECSC; the fuller VT100 keeps its character sets and origin mode too
        SaveCaretPos();
        SaveTextAttributes();
        savedCharsets_ = charsets_;
        savedOriginMode_ = originMode_;
        return true;
    case ecRestoreCaretAndAttr: // DECRC
        RestoreCaretPos();
        RestoreTextAttributes();
        if (fullVT100_) {
            charsets_ = savedCharsets_;
            originMode_ = savedOriginMode_;
        }
        return true;
    case ecSaveCaret: SaveCaretPos(); return true;       // SCOSC
    case ecRestoreCaret: RestoreCaretPos(); return true; // SCORC
    case ecTest:                                         // DECALN
        lastColumn_ = false;
        FillScreen('E');
        return true;
    case ecUnknown:
    case ecNotCompleted:
    case ecIdentResponse:
    case ecReportDeviceOK:
    case ecReportDeviceFailure:
    case ecReportCursorPos: return false;
    default: return PerformFullCode(code, params);
    }
}

void TCustomComTerminal::ResetAttributes() {
    attributes_.ForeColor = fontColor_;
    attributes_.BackgroundColor = color_;
    attributes_.Reverse = attributes_.Bright = attributes_.Underlined = false;
}

void TCustomComTerminal::ApplyAttributes(const TParamList& params) {
    if (params.empty()) ResetAttributes();
    for (int i = 1; i <= int(params.size()); ++i) {
        const int v = TEscapeCodes::ParamValue(i, &params);
        // 39 and 49 are the default colours: those of the control, as SGR 0 gives them.
        if (v == 39)
            attributes_.ForeColor = fontColor_;
        else if (v == 49)
            attributes_.BackgroundColor = color_;
        else if (v >= 30 && v <= 38)
            attributes_.ForeColor = kSgrColors[v - 30];
        else if (v >= 40 && v <= 48)
            attributes_.BackgroundColor = kSgrColors[v - 40];
        else
            switch (v) {
            case 0: ResetAttributes(); break;
            case 1: attributes_.Bright = true; break;
            case 4: attributes_.Underlined = true; break;
            case 7: attributes_.Reverse = true; break;
            case 21: attributes_.Bright = false; break;
            case 24: attributes_.Underlined = false; break;
            case 27: attributes_.Reverse = false; break;
            default: break;
            }
    }
}

void TCustomComTerminal::ApplyModes(const TParamList& params, bool on) {
    // The designed terminal looks at the first parameter only; the fuller VT100 at each.
    const size_t count = fullVT100_ ? params.size() : std::min<size_t>(params.size(), 1);
    for (size_t i = 0; i < count; ++i) {
        const std::string& mode = params[i];
        if (mode == "?1") // DECCKM
            appCursorKeys_ = on;
        else if (mode == "?3") { // DECCOLM; the fuller VT100 also homes the caret, as a VT100 does
            SetColumns(on ? 132 : 80);
            if (fullVT100_) CursorAddress(1, 1);
        } else if (mode == "?7" || mode == "7") // DECAWM
            wrapLines_ = on;
        else if (fullVT100_)
            ApplyFullMode(mode, on);
    }
}

void TCustomComTerminal::SaveCaretPos() {
    savedCaretCell_ = caretCell_;
}

void TCustomComTerminal::RestoreCaretPos() {
    PlaceCaret(savedCaretCell_.X, savedCaretCell_.Y);
}

void TCustomComTerminal::SaveTextAttributes() {
    savedAttributes_ = attributes_;
    attributesSaved_ = true;
}

void TCustomComTerminal::RestoreTextAttributes() {
    // Nothing saved yet: the reset attributes, never the all-zero record (black on black).
    if (attributesSaved_)
        attributes_ = savedAttributes_;
    else
        ResetAttributes();
}

void TCustomComTerminal::FillScreen(char ch) {
    TermCell cell;
    cell.CellChar = static_cast<unsigned char>(ch);
    cell.ForeColor = fontColor_;
    cell.BackgroundColor = color_;
    for (int y = 1; y <= grid_.GridRows(); ++y)
        for (int x = 1; x <= grid_.GridColumns(); ++x)
            grid_.SetCell(x, y, cell);
    image_.MarkStale();
    viewport()->update();
}

} // namespace cport
