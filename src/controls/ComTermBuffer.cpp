/*
 * Keeps a grid of character cells in one flat vector whose rows form a ring, and changes it by
 * clearing, copying or scrolling rows. Scrolling the whole grid only moves top_ and clears one
 * row, while a smaller region is copied row by row. Both kinds, like the erasing operations, tell
 * the owner what to scroll or repaint. ResetGrid has to run before anything can be stored, since
 * the grid starts with no cells.
 */
#include "controls/ComTermBuffer.h"

#include <algorithm>

namespace cport {

void TComTermBuffer::ResetGrid() {
    // A size outside the terminal's limits would be the owner's fault: it gives an
    // empty or a maximal grid, never a negative count or an unbounded allocation.
    columns_ = std::clamp(terminal_.Columns(), 0, kMaxColumns);
    rows_ = std::clamp(terminal_.Rows(), 0, kMaxRows);
    // One zero size makes both zero, so Inside rejects every coordinate and the scroll calls
    // return at once.
    if (columns_ == 0 || rows_ == 0) columns_ = rows_ = 0;
    top_ = 0;
    cells_.assign(std::size_t(columns_) * rows_, TermCell{});
    tabStops_.assign(columns_, false);
    for (int x = 1; x <= columns_; x += 8)
        tabStops_[x - 1] = true;
}

void TComTermBuffer::ClearRow(int y, int fromX) {
    const auto row = cells_.begin() + std::ptrdiff_t(Index(1, y));
    std::fill(row + (fromX - 1), row + columns_, TermCell{});
}

void TComTermBuffer::ShiftRowsUp() {
    if (rows_ == 0) return;
    ClearRow(1, 1); // the old first row comes back as the last
    top_ = StoredRow(2);
    terminal_.GridScrolled(-1);
}

void TComTermBuffer::ShiftRowsDown() {
    if (rows_ == 0) return;
    // The order is the reverse of ShiftRowsUp: top_ moves first, so that row 1 is the old last row
    // when it is cleared. With 24 rows and top_ 0, StoredRow(24) is 23, and the old row 1 becomes
    // row 2.
    top_ = StoredRow(rows_);
    ClearRow(1, 1);
    terminal_.GridScrolled(1);
}

void TComTermBuffer::ClearLineFrom(int x, int y) {
    if (!Inside(x, y)) return;
    ClearRow(y, x);
    terminal_.InvalidateCells({x, y, columns_, y});
}

void TComTermBuffer::ClearScreenFrom(int x, int y) {
    if (!Inside(x, y)) return;
    ClearRow(y, x);
    for (int row = y + 1; row <= rows_; ++row)
        ClearRow(row, 1);
    // Two rectangles, so that cells 1..x−1 of row y are not repainted for nothing.
    if (x == 1) {
        terminal_.InvalidateCells({1, y, columns_, rows_});
        return;
    }
    terminal_.InvalidateCells({x, y, columns_, y});
    if (y < rows_) terminal_.InvalidateCells({1, y + 1, columns_, rows_});
}

void TComTermBuffer::MoveRow(int from, int to) {
    const auto source = cells_.begin() + std::ptrdiff_t(Index(1, from));
    std::copy(source, source + columns_, cells_.begin() + std::ptrdiff_t(Index(1, to)));
}

void TComTermBuffer::ScrollRegionUp(int top, int bottom) {
    if (top < 1 || bottom > rows_ || top > bottom) return;
    if (top == 1 && bottom == rows_) return ShiftRowsUp();
    // Copying runs from the top so that each row is read before it is overwritten.
    for (int y = top; y < bottom; ++y)
        MoveRow(y + 1, y);
    ClearRow(bottom, 1);
    terminal_.InvalidateCells({1, top, columns_, bottom});
}

void TComTermBuffer::ScrollRegionDown(int top, int bottom) {
    if (top < 1 || bottom > rows_ || top > bottom) return;
    if (top == 1 && bottom == rows_) return ShiftRowsDown();
    // Copying runs from the bottom here, or row top would be repeated down the region.
    for (int y = bottom; y > top; --y)
        MoveRow(y - 1, y);
    ClearRow(top, 1);
    terminal_.InvalidateCells({1, top, columns_, bottom});
}

void TComTermBuffer::ClearLineTo(int x, int y) {
    if (!Inside(x, y)) return;
    const auto row = cells_.begin() + std::ptrdiff_t(Index(1, y));
    std::fill(row, row + x, TermCell{});
    terminal_.InvalidateCells({1, y, x, y});
}

void TComTermBuffer::ClearScreenTo(int x, int y) {
    if (!Inside(x, y)) return;
    for (int row = 1; row < y; ++row)
        ClearRow(row, 1);
    if (y > 1) terminal_.InvalidateCells({1, 1, columns_, y - 1});
    ClearLineTo(x, y);
}

bool TComTermBuffer::IsTabStop(int x) const {
    return x >= 1 && x <= columns_ && tabStops_[x - 1];
}

void TComTermBuffer::MarkTabStop(int x, bool on) {
    if (x >= 1 && x <= columns_) tabStops_[x - 1] = on;
}

int TComTermBuffer::NextTabStop(int start) const {
    for (int x = std::max(start, 1); x <= columns_; ++x)
        if (tabStops_[x - 1]) return x;
    return 0;
}

void TComTermBuffer::ClearTabStops() {
    std::fill(tabStops_.begin(), tabStops_.end(), false);
}

} // namespace cport
