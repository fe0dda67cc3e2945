#pragma once
// The terminal's screen model: a grid of character cells, Columns wide and Rows
// high, and one row of tab stops. It never draws: the scrolling and erasing
// operations tell the owner which cells changed, through TTermBufferOwner, and
// the owner repaints (or scrolls its pixels). No Qt, so it is tested without a
// window. Used on one thread, the owner's.
//
// Coordinates count from 1: column X in 1..Columns, row Y in 1..Rows. The size
// is taken from the owner at ResetGrid, which the owner calls whenever Columns
// or Rows change. Callers keep coordinates inside the grid; the grid does not
// clip them, but it ignores any that fall outside its cells instead of touching
// memory it does not own (a read outside gives an empty cell).
#include <cstdint>
#include <vector>

namespace cport {

// One cell. All fields zero is an empty cell, which is never drawn. Colours are
// stored resolved, 0x00BBGGRR.
struct TermCell {
    std::uint8_t CellChar = 0;
    std::uint32_t ForeColor = 0;
    std::uint32_t BackgroundColor = 0;
    bool Underlined = false;

    bool operator==(const TermCell&) const = default;
};

// A rectangle of cells in grid coordinates, corners included.
struct TermCellRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    bool operator==(const TermCellRect&) const = default;
};

// What the grid needs of the terminal that owns it.
class TTermBufferOwner {
public:
    virtual int Columns() const = 0;
    virtual int Rows() const = 0;
    // Every row of the grid moved `rows` places down (negative: up); the rows that
    // came in are empty. The owner scrolls its pixels by as many cell heights (or
    // repaints everything when that is cheaper).
    virtual void GridScrolled(int rows) = 0;
    // These cells changed and have to be repainted.
    virtual void InvalidateCells(const TermCellRect& cells) = 0;

protected:
    ~TTermBufferOwner() = default;
};

class TComTermBuffer {
public:
    // The terminal keeps Columns in 2..256 and Rows in 2..100; the grid never holds more.
    static constexpr int kMaxColumns = 256;
    static constexpr int kMaxRows = 100;

    // Allocates nothing: the grid is 0 × 0 until the first ResetGrid.
    explicit TComTermBuffer(TTermBufferOwner& terminal) : terminal_(terminal) {}
    TComTermBuffer(const TComTermBuffer&) = delete;
    TComTermBuffer& operator=(const TComTermBuffer&) = delete;

    TTermBufferOwner& Terminal() const { return terminal_; }

    // Empty cells of the owner's current size (limited to the maxima above), default tab stops (1, 9, 17,
    // ...); repaints nothing.
    void ResetGrid();
    // Size as of the last ResetGrid.
    int GridColumns() const { return columns_; }
    int GridRows() const { return rows_; }

    void SetCell(int x, int y, const TermCell& cell) {
        if (Inside(x, y)) cells_[Index(x, y)] = cell;
    }
    TermCell GetCell(int x, int y) const { return Inside(x, y) ? cells_[Index(x, y)] : TermCell{}; }
    // Cells 1..Columns of row y, side by side; null outside the grid.
    const TermCell* RowCells(int y) const { return Inside(1, y) ? &cells_[Index(1, y)] : nullptr; }

    // Rows move up one place, the bottom row becomes empty; the owner is told.
    void ShiftRowsUp();
    // Rows move down one place, the top row becomes empty; the owner is told.
    void ShiftRowsDown();
    // Empties cells x..Columns of row y and has them repainted.
    void ClearLineFrom(int x, int y);
    // Empties every cell from (x, y) to (Columns, Rows) in row order and has them repainted.
    void ClearScreenFrom(int x, int y);

    // The fuller VT100's operations. Rows top..bottom move up (down) one place inside that
    // region and the row uncovered becomes empty; rows outside stay. A region of the whole
    // grid is ShiftRowsUp (ShiftRowsDown). A region that is not inside the grid does nothing.
    void ScrollRegionUp(int top, int bottom);
    void ScrollRegionDown(int top, int bottom);
    // Empties cells 1..x of row y; every cell from (1, 1) to (x, y) in row order.
    void ClearLineTo(int x, int y);
    void ClearScreenTo(int x, int y);

    bool IsTabStop(int x) const;
    void MarkTabStop(int x, bool on);
    // First column at or after `start` with a tab stop; 0 when there is none.
    int NextTabStop(int start) const;
    void ClearTabStops();

private:
    bool Inside(int x, int y) const { return x >= 1 && x <= columns_ && y >= 1 && y <= rows_; }
    // Rows are a ring: scrolling moves where row 1 starts instead of every cell.
    int StoredRow(int y) const {
        const int row = top_ + y - 1;
        return row >= rows_ ? row - rows_ : row;
    }
    std::size_t Index(int x, int y) const { return std::size_t(StoredRow(y)) * columns_ + (x - 1); }
    void ClearRow(int y, int fromX);
    void MoveRow(int from, int to);

    TTermBufferOwner& terminal_;
    int columns_ = 0;
    int rows_ = 0;
    int top_ = 0;                 // stored row that shows row 1
    std::vector<TermCell> cells_; // row-major, columns_ × rows_
    std::vector<bool> tabStops_;  // element x − 1 for column x
};

} // namespace cport
