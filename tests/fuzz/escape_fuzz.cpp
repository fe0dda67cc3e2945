// Fuzz entry point: random bytes through both decoders, each driving a small
// terminal-like screen over a grid, with the checks that must hold for any input.
// Built as a libFuzzer target by scripts/fuzz.sh, and into a plain driver for ctest.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "controls/ComTermBuffer.h"
#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeCodesVT100Full.h"
#include "escape/EscapeCodesVT52.h"
#include "escape/EscapeCodesVT52Full.h"
#include "escape/EscapeJson.h"

using namespace cport;

namespace {

// The owner side of the grid: checks that every repaint request lies inside the grid.
class Owner : public TTermBufferOwner {
public:
    int Columns() const override { return columns; }
    int Rows() const override { return rows; }
    // The screen below only shifts whole rows by one, in either direction.
    void GridScrolled(int by) override { FUZZ_CHECK(by == 1 || by == -1); }
    void InvalidateCells(const TermCellRect& r) override {
        // The pointer is set by the Screen constructor and must be in place before the first
        // repaint request.
        FUZZ_CHECK(grid != nullptr);
        // Cells count from 1 and both edges are inclusive. The limits come from the grid and not
        // from this owner, whose size may differ for a while.
        FUZZ_CHECK(1 <= r.Left && r.Left <= r.Right && r.Right <= grid->GridColumns());
        FUZZ_CHECK(1 <= r.Top && r.Top <= r.Bottom && r.Bottom <= grid->GridRows());
    }

    int columns = 80;
    int rows = 24;
    const TComTermBuffer* grid = nullptr;
};

// Takes a long long so that a caret plus a huge parameter does not overflow before it is limited:
// column 3 plus 2147483647 gives 80 on an 80 column screen. The inner max keeps the upper bound
// from falling below 1, which std::clamp requires.
int Clamp(long long v, int hi) {
    return static_cast<int>(std::clamp<long long>(v, 1, std::max(hi, 1)));
}

// Just enough of a terminal to exercise every grid operation from decoded input.
class Screen {
public:
    Screen(int columns, int rows, bool wrap, bool emptyParams)
        : grid_(owner_), wrap_(wrap), emptyParams_(emptyParams) {
        // The size and the back pointer have to be set before the reset, as the grid may call its
        // owner from there on.
        owner_.columns = columns;
        owner_.rows = rows;
        owner_.grid = &grid_;
        grid_.ResetGrid();
    }

    void Feed(TEscapeCodes& decoder, unsigned char byte, std::size_t maxCollected) {
        const FeedResult result = decoder.FeedChar(byte);
        // Checked after every byte and not only at a completed code, so growth inside an open
        // sequence is caught as well.
        FUZZ_CHECK(decoder.Collected().size() <= maxCollected);
        FUZZ_CHECK(decoder.ParamList().size() <= maxCollected);
        switch (result) {
        case frChar:
            FUZZ_CHECK(decoder.LastChar() == byte);
            Char(byte);
            break;
        case frCode: {
            const TEscapeCode code = decoder.LastCode();
            FUZZ_CHECK(code != ecNotCompleted && code >= ecUnknown && code < kEscapeCodeCount);
            // The JSON text may grow only in proportion to the collected bytes; with a limit of 3
            // it must stay below 16 * 3 + 128 = 176 characters.
            FUZZ_CHECK(FeedResultJson(decoder, result).size() < 16 * maxCollected + 128);
            Code(decoder, code);
            // Cleared only after the code has been carried out, because that reads the list. When
            // the option is off the list stays, and the decoder has to keep it bounded by itself.
            if (emptyParams_) decoder.ParamList().clear();
            break;
        }
        case frPending: FUZZ_CHECK(FeedResultJson(decoder, result).empty()); break;
        // Negating a string literal gives false, so this check fails whenever it is reached, and
        // its text appears in the message.
        default: FUZZ_CHECK(!"unknown FeedResult");
        }
    }

private:
    int Columns() const { return owner_.columns; }
    int Rows() const { return owner_.rows; }
    // The caret may be outside the grid while the owner's size and the grid's differ.
    bool InGrid() const { return x_ <= grid_.GridColumns() && y_ <= grid_.GridRows(); }
    // Limits the caret to the owner's size, not the grid's. Both coordinates are therefore at
    // least 1, which is why InGrid tests only the upper edges.
    void Place(long long x, long long y) {
        x_ = Clamp(x, Columns());
        y_ = Clamp(y, Rows());
    }

    void Char(unsigned char ch) {
        switch (ch) {
        case 8: Place(x_ - 1, y_); break;
        case 9: {
            // The search includes the column it starts from, hence the + 1: a caret already on a
            // stop must move on. 0 means that there is no further stop, and the caret then stays.
            const int t = grid_.NextTabStop(x_ + 1);
            FUZZ_CHECK(t == 0 || (t > x_ && grid_.IsTabStop(t)));
            if (t > 0) Place(t, y_);
            break;
        }
        case 10: LineFeed(); break;
        case 12:
            grid_.ResetGrid();
            FUZZ_CHECK(grid_.GetCell(1, 1) == TermCell{} &&
                       grid_.NextTabStop(1) == (grid_.GridColumns() ? 1 : 0));
            Place(1, 1);
            break;
        case 13: Place(1, y_); break;
        default:
            if (ch < 32) break;
            const TermCell cell{ch, fore_, back_, underline_};
            // Done even when the caret is outside the grid: the write must then have no effect,
            // and reading that cell must give a blank one.
            grid_.SetCell(x_, y_, cell);
            if (InGrid())
                FUZZ_CHECK(grid_.GetCell(x_, y_) == cell);
            else
                FUZZ_CHECK(grid_.GetCell(x_, y_) == TermCell{});
            // At the last column without wrap the caret stays, so the next character overwrites
            // this one. With wrap it goes to the start of the next row, or the grid shifts up when
            // there is none.
            if (x_ < Columns())
                Place(x_ + 1, y_);
            else if (wrap_ && y_ < Rows())
                Place(1, y_ + 1);
            else if (wrap_)
                grid_.ShiftRowsUp(), Place(1, Rows());
        }
    }

    void LineFeed() {
        if (y_ == Rows()) {
            grid_.ShiftRowsUp();
            // Uses the grid's own last row, which need not be the caret's row while the two sizes
            // differ.
            FUZZ_CHECK(grid_.GetCell(1, grid_.GridRows()) == TermCell{});
        } else {
            Place(x_, y_ + 1);
        }
    }

    void Code(const TEscapeCodes& decoder, TEscapeCode code) {
        const TParamList& params = decoder.ParamList();
        const long long p1 = TEscapeCodes::ParamValue(1, &params);
        const long long p2 = TEscapeCodes::ParamValue(2, &params);
        // The text to send must stay short for any parameters, and a null list must be accepted
        // too.
        FUZZ_CHECK(decoder.CodeToText(code, &params).size() <= 32);
        FUZZ_CHECK(decoder.CodeToText(code, nullptr).size() <= 32);
        switch (code) {
        case ecCursorUp:
        case ecAppCursorUp: Place(x_, y_ - p1); break;
        case ecCursorDown: Place(x_, y_ + p1); break;
        case ecCursorLeft: Place(x_ - p1, y_); break;
        case ecCursorRight: Place(x_ + p1, y_); break;
        case ecCursorHome:
        // The row is the first parameter and the column the second, while Place takes the column
        // first.
        case ecCursorMove: Place(p2, p1); break;
        case ecReverseLineFeed:
            if (y_ == 1)
                grid_.ShiftRowsDown();
            else
                Place(x_, y_ - 1);
            break;
        case ecEraseLineFrom:
            grid_.ClearLineFrom(x_, y_);
            // Needs no InGrid guard, since a cell outside the grid reads as blank anyway. The
            // check after the screen erase looks at the grid's last cell, which an outside caret
            // may leave filled.
            FUZZ_CHECK(grid_.GetCell(x_, y_) == TermCell{});
            break;
        case ecEraseScreenFrom:
            grid_.ClearScreenFrom(x_, y_);
            if (InGrid()) FUZZ_CHECK(grid_.GetCell(grid_.GridColumns(), grid_.GridRows()) == TermCell{});
            break;
        case ecEraseLine: grid_.ClearLineFrom(1, y_), Place(1, y_); break;
        case ecEraseScreen: grid_.ClearScreenFrom(1, 1), Place(1, 1); break;
        case ecSetTab: grid_.MarkTabStop(x_, true); break;
        case ecClearTab: grid_.MarkTabStop(x_, false); break;
        case ecClearAllTabs:
            grid_.ClearTabStops();
            FUZZ_CHECK(grid_.NextTabStop(1) == 0);
            break;
        case ecAttributes:
            // Unsigned arithmetic wraps, so any parameter value gives a defined colour.
            fore_ = static_cast<std::uint32_t>(p1) * 0x010203u;
            back_ = static_cast<std::uint32_t>(p2);
            underline_ = p1 == 4;
            break;
        case ecSetMode:
        case ecResetMode:
            // "?3" switches between 132 and 80 columns and resets the grid. Other modes change
            // only the number of rows: "[50h" makes the owner 50 rows high while the grid keeps
            // its size.
            if (!params.empty() && params[0] == "?3") {
                owner_.columns = code == ecSetMode ? 132 : 80;
                grid_.ResetGrid();
            } else if (!params.empty()) {
                // The owner changes its size without resetting the grid: the grid must stay safe.
                owner_.rows = std::clamp<long long>(p1, 2, 100);
            }
            // Brings the caret back inside the owner's size, which may just have shrunk.
            Place(x_, y_);
            break;
        // The fuller VT100's grid operations, with regions from the parameters as they come
        // (the grid must refuse those outside it).
        case ecSetMargins:
            // The range reaches below 1 and beyond most grids on purpose. The second call swaps
            // the two values, so it often gets its top below its bottom: 3 and 10 become the
            // regions 3 to 10 and 5 to 3.
            grid_.ScrollRegionUp(int(std::clamp<long long>(p1, -5, 200)),
                                 int(std::clamp<long long>(p2, -5, 200)));
            grid_.ScrollRegionDown(int(std::clamp<long long>(p2, -5, 200)) / 2,
                                   int(std::clamp<long long>(p1, -5, 200)));
            break;
        case ecEraseLineTo:
            grid_.ClearLineTo(x_, y_);
            if (InGrid()) FUZZ_CHECK(grid_.GetCell(1, y_) == TermCell{});
            break;
        case ecEraseScreenTo:
            grid_.ClearScreenTo(x_, y_);
            if (InGrid()) FUZZ_CHECK(grid_.GetCell(1, 1) == TermCell{});
            break;
        case ecTest:
            // Loops over the owner's size, so some of these writes may fall outside the grid.
            for (int y = 1; y <= Rows(); ++y)
                for (int x = 1; x <= Columns(); ++x)
                    grid_.SetCell(x, y, TermCell{'E', fore_, back_, false});
            break;
        default: break;
        }
    }

    // Declared before the grid, which is constructed from it.
    Owner owner_;
    TComTermBuffer grid_;
    bool wrap_, emptyParams_;
    int x_ = 1, y_ = 1;
    std::uint32_t fore_ = 0xffffff, back_ = 0;
    bool underline_ = false;
};

} // namespace

// The first two bytes choose the screen size and options; all bytes are decoded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Gives 2 to 256 columns and, on the next line, 2 to 100 rows. A first byte of 0x85 (133)
    // means 135 columns with its top bit also choosing wrap. Each read of the data is guarded by
    // the size, so an empty input uses the defaults.
    const int columns = size > 0 ? 2 + data[0] % 255 : 80;
    const int rows = size > 1 ? 2 + data[1] % 99 : 24;
    const bool wrap = size > 0 && (data[0] & 0x80);
    // The parameter lists are left uncleared only when the second byte has its top bit set and the
    // first byte is odd.
    const bool emptyParams = !(size > 1 && (data[1] & 0x80) && (data[0] & 1));

    TEscapeCodesVT100 vt100;
    TEscapeCodesVT52 vt52;
    TEscapeCodesVT100Full vt100Full;
    TEscapeCodesVT52Full vt52Full;
    Screen screen100(columns, rows, wrap, emptyParams);
    // Each decoder has its own screen, and two of the four get the opposite wrap setting, so one
    // input exercises both.
    Screen screen52(columns, rows, !wrap, emptyParams);
    Screen screen100Full(columns, rows, !wrap, emptyParams);
    Screen screen52Full(columns, rows, wrap, emptyParams);
    for (std::size_t i = 0; i < size; ++i) {
        screen100.Feed(vt100, data[i], TEscapeCodesVT100::kMaxControlSequence);
        // The longest VT52 sequence collects three bytes: "Y", the row and the column.
        screen52.Feed(vt52, data[i], 3);
        screen100Full.Feed(vt100Full, data[i], TEscapeCodesVT100::kMaxControlSequence);
        screen52Full.Feed(vt52Full, data[i], 3);
    }
    return 0;
}
