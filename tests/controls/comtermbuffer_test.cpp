/*
 * Exercises the terminal's cell grid through its public calls: a RecordingOwner supplies the size,
 * ResetGrid makes the grid take that size, and cells, tab stops and the owner's records are then
 * compared. Coordinates are 1-based, column before row. Mark gives each cell of a filled grid
 * recognisable content, so a row can be identified wherever a shift puts it. Scroll amounts and
 * repaint rectangles pile up in the owner, so a case that looks at a later step clears them in
 * between.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "controls/ComTermBuffer.h"

using namespace cport;

namespace {

// Owner that records what the grid asks to have repainted.
class RecordingOwner : public TTermBufferOwner {
public:
    RecordingOwner(int columns, int rows) : columns(columns), rows(rows) {}
    int Columns() const override { return columns; }
    int Rows() const override { return rows; }
    // The sign gives the direction: the cases expect -1 when the rows move up and 1 when they move
    // down.
    void GridScrolled(int by) override { scrolls.push_back(by); }
    void InvalidateCells(const TermCellRect& cells) override { invalidated.push_back(cells); }

    // Every cell covered by the recorded rectangles.
    std::set<std::pair<int, int>> InvalidatedCells() const {
        // A set, so it does not matter how the grid splits an area into rectangles or whether they
        // overlap; only the covered cells count. Both corners of a rectangle belong to it.
        std::set<std::pair<int, int>> out;
        for (const TermCellRect& r : invalidated)
            for (int y = r.Top; y <= r.Bottom; ++y)
                for (int x = r.Left; x <= r.Right; ++x)
                    out.insert({x, y});
        return out;
    }

    // Public and mutable so that a case can resize the owner under a living grid, which takes the
    // new size only at its next ResetGrid.
    int columns, rows;
    std::vector<int> scrolls;
    std::vector<TermCellRect> invalidated;
};

// A cell that tells where it was written.
TermCell Mark(int x, int y) {
    // The letter alone repeats, since (1, 2) and (2, 1) both give 'D', so the coordinates are
    // stored in the two number fields as well. Mark(3, 2) is {'F', 3, 2, false}. No mark equals an
    // empty cell, so emptied cells stand out.
    return {std::uint8_t('A' + (x + y) % 26), std::uint32_t(x), std::uint32_t(y), x % 2 == 0};
}

// Runs over the grid's own size rather than the owner's, so it has to follow ResetGrid. SetCell
// reports no repaint, which lets a case fill the grid first and still compare the owner's records
// exactly.
void Fill(TComTermBuffer& grid) {
    for (int y = 1; y <= grid.GridRows(); ++y)
        for (int x = 1; x <= grid.GridColumns(); ++x)
            grid.SetCell(x, y, Mark(x, y));
}

std::vector<int> TabStops(const TComTermBuffer& grid) {
    std::vector<int> stops;
    for (int x = 1; x <= grid.GridColumns(); ++x)
        if (grid.IsTabStop(x)) stops.push_back(x);
    return stops;
}

TEST(ComTermBuffer, FreshGridIsEmptyWithDefaultTabStops) {
    struct Row {
        int columns;
        std::vector<int> stops;
    };
    // Default stops lie at 1, 9, 17 and so on, eight apart, up to the grid's width. The widths 8
    // and 9 sit on either side of the second stop: column 9 exists only in the wider one.
    const Row rows[] = {
        {80, {1, 9, 17, 25, 33, 41, 49, 57, 65, 73}},
        {132, {1, 9, 17, 25, 33, 41, 49, 57, 65, 73, 81, 89, 97, 105, 113, 121, 129}},
        {2, {1}},
        {8, {1}},
        {9, {1, 9}},
    };
    for (const Row& r : rows) {
        RecordingOwner owner(r.columns, 24);
        TComTermBuffer grid(owner);
        grid.ResetGrid();
        EXPECT_EQ(TabStops(grid), r.stops) << r.columns << " columns";
        for (int y = 1; y <= 24; ++y)
            for (int x = 1; x <= r.columns; ++x)
                ASSERT_EQ(grid.GetCell(x, y), TermCell{}) << x << "," << y;
        // A reset reports nothing to the owner, neither a scroll nor a repaint.
        EXPECT_TRUE(owner.scrolls.empty());
        EXPECT_TRUE(owner.invalidated.empty());
    }
}

TEST(ComTermBuffer, CellsAreCopiedWhole) {
    RecordingOwner owner(80, 24);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    // Four different field values in the last corner show that no field is lost, swapped or
    // narrowed, and that the character keeps its top bit.
    const TermCell cell{0xe9, 0x00a6a6a6, 0x00ff0000, true};
    grid.SetCell(80, 24, cell);
    grid.SetCell(1, 1, TermCell{'x', 1, 2, false});
    EXPECT_EQ(grid.GetCell(80, 24), cell);
    EXPECT_EQ(grid.GetCell(1, 1), (TermCell{'x', 1, 2, false}));
    EXPECT_EQ(grid.GetCell(79, 24), TermCell{});
}

TEST(ComTermBuffer, NextTabStop) {
    RecordingOwner owner(80, 24);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    // The start column itself counts, so 73 yields 73 while 74 finds nothing, and 0 means that no
    // stop is left. A start below column 1 searches from the left edge, so -5 yields 1.
    const std::pair<int, int> rows[] = {{74, 0},  {73, 73}, {2, 9},  {1, 1}, {9, 9},
                                        {10, 17}, {80, 0},  {81, 0}, {0, 1}, {-5, 1}};
    for (auto [start, expected] : rows)
        EXPECT_EQ(grid.NextTabStop(start), expected) << "from " << start;

    // The last column can hold a stop too. With the one at 9 removed, a search from 2 passes on to
    // 17.
    grid.MarkTabStop(80, true);
    grid.MarkTabStop(9, false);
    EXPECT_EQ(grid.NextTabStop(74), 80);
    EXPECT_EQ(grid.NextTabStop(2), 17);
    grid.ClearTabStops();
    EXPECT_EQ(grid.NextTabStop(1), 0);
    EXPECT_TRUE(TabStops(grid).empty());
}

TEST(ComTermBuffer, ResetDropsSetStopsAndTakesTheNewSize) {
    RecordingOwner owner(80, 24);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    Fill(grid);
    grid.MarkTabStop(5, true);
    EXPECT_TRUE(grid.IsTabStop(5));
    owner.columns = 132;
    owner.rows = 2;
    grid.ResetGrid();
    EXPECT_FALSE(grid.IsTabStop(5));
    EXPECT_EQ(grid.GridColumns(), 132);
    EXPECT_EQ(grid.GridRows(), 2);
    // Stops are laid out for the new width: the old 80 columns ended at 73, while 132 columns
    // reach 129.
    EXPECT_EQ(grid.NextTabStop(122), 129);
    EXPECT_EQ(grid.GetCell(1, 1), TermCell{});
    EXPECT_EQ(grid.GetCell(132, 2), TermCell{});
}

TEST(ComTermBuffer, ShiftRowsUpOnTwoRows) {
    // Two rows are the smallest grid in which one row moves and another is uncovered.
    RecordingOwner owner(3, 2);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    Fill(grid);
    grid.ShiftRowsUp();
    for (int x = 1; x <= 3; ++x) {
        EXPECT_EQ(grid.GetCell(x, 1), Mark(x, 2));
        EXPECT_EQ(grid.GetCell(x, 2), TermCell{});
    }
    // A shift of the whole grid is reported as a scroll alone, without any rectangle to repaint.
    EXPECT_EQ(owner.scrolls, std::vector<int>{-1});
    EXPECT_TRUE(owner.invalidated.empty());
}

TEST(ComTermBuffer, ShiftRowsDownThenUp) {
    RecordingOwner owner(80, 24);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    Fill(grid);
    grid.ShiftRowsDown();
    for (int x = 1; x <= 80; ++x) {
        ASSERT_EQ(grid.GetCell(x, 1), TermCell{});
        for (int y = 2; y <= 24; ++y)
            ASSERT_EQ(grid.GetCell(x, y), Mark(x, y - 1));
    }
    // Shifting back does not restore everything: row 24 fell off the bottom on the way down, so it
    // comes back empty while rows 1 to 23 return.
    grid.ShiftRowsUp();
    for (int x = 1; x <= 80; ++x) {
        for (int y = 1; y <= 23; ++y)
            ASSERT_EQ(grid.GetCell(x, y), Mark(x, y));
        ASSERT_EQ(grid.GetCell(x, 24), TermCell{});
    }
    EXPECT_EQ(owner.scrolls, (std::vector<int>{1, -1}));
    EXPECT_TRUE(owner.invalidated.empty());
}

// Clears on a filled 6 × 4 grid: exactly the cells from (x, y) on are emptied, the
// others are untouched, and exactly the emptied cells are repainted.
TEST(ComTermBuffer, ClearsEmptyAndRepaintTheRightCells) {
    const int columns = 6, rows = 4;
    struct Row {
        bool screen;
        int x, y;
    };
    // The positions include both edges of a row, the first and last cell of the grid, and places
    // in between. The clear from (6, 4) must empty a single cell, the one from (1, 1) all 24.
    const Row cases[] = {
        {false, 1, 2}, {false, 6, 3}, {false, 3, 1}, {false, 4, 4}, {true, 1, 1}, {true, 3, 2},
        {true, 6, 4},  {true, 1, 4},  {true, 6, 1},  {true, 2, 4},  {true, 1, 3},
    };
    for (const Row& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.screen ? "ClearScreenFrom(" : "ClearLineFrom(") << c.x << ", " << c.y << ")");
        RecordingOwner owner(columns, rows);
        TComTermBuffer grid(owner);
        grid.ResetGrid();
        Fill(grid);
        if (c.screen)
            grid.ClearScreenFrom(c.x, c.y);
        else
            grid.ClearLineFrom(c.x, c.y);

        std::set<std::pair<int, int>> emptied;
        for (int y = 1; y <= rows; ++y)
            for (int x = 1; x <= columns; ++x) {
                // A screen clear takes the rest of row y and all rows below it. From (3, 2) that
                // is 4 cells in row 2 and 12 in rows 3 and 4, 16 in all.
                const bool cleared = c.screen ? (y > c.y || (y == c.y && x >= c.x)) : (y == c.y && x >= c.x);
                EXPECT_EQ(grid.GetCell(x, y), cleared ? TermCell{} : Mark(x, y)) << x << "," << y;
                if (cleared) emptied.insert({x, y});
            }
        EXPECT_EQ(owner.InvalidatedCells(), emptied);
        EXPECT_TRUE(owner.scrolls.empty());
    }
}

// Outside the grid, and before the first reset, nothing is touched and nothing is reported.
TEST(ComTermBuffer, CoordinatesOutsideTheGridAreIgnored) {
    RecordingOwner owner(4, 3);
    TComTermBuffer grid(owner);
    // No ResetGrid has run yet, so the grid has no cells although the owner already says 4 × 3.
    EXPECT_EQ(grid.GetCell(1, 1), TermCell{});
    grid.SetCell(1, 1, Mark(1, 1));
    grid.ShiftRowsUp();
    grid.ShiftRowsDown();
    grid.ClearScreenFrom(1, 1);
    grid.MarkTabStop(1, true);
    EXPECT_EQ(grid.NextTabStop(1), 0);
    EXPECT_TRUE(owner.scrolls.empty());
    EXPECT_TRUE(owner.invalidated.empty());

    grid.ResetGrid();
    Fill(grid);
    const std::pair<int, int> outside[] = {{0, 1}, {5, 1}, {1, 0}, {1, 4}, {-1, -1}, {5, 3}};
    for (auto [x, y] : outside) {
        grid.SetCell(x, y, TermCell{'!', 9, 9, true});
        EXPECT_EQ(grid.GetCell(x, y), TermCell{});
        grid.ClearLineFrom(x, y);
        grid.ClearScreenFrom(x, y);
        // A tab stop has only a column, and (1, 0) and (1, 4) have a valid one, so those pairs are
        // left out here.
        if (x < 1 || x > 4) grid.MarkTabStop(x, true);
    }
    EXPECT_EQ(TabStops(grid), std::vector<int>{1});
    EXPECT_FALSE(grid.IsTabStop(0));
    EXPECT_FALSE(grid.IsTabStop(5));
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 4; ++x)
            EXPECT_EQ(grid.GetCell(x, y), Mark(x, y));
    EXPECT_TRUE(owner.invalidated.empty());

    // The owner changed its size without resetting: the grid keeps working on its own cells.
    owner.columns = 200;
    owner.rows = 90;
    grid.SetCell(200, 90, Mark(1, 1));
    grid.ClearLineFrom(100, 50);
    grid.ShiftRowsUp();
    EXPECT_EQ(grid.GetCell(1, 1), Mark(1, 2));
    EXPECT_EQ(grid.GetCell(200, 90), TermCell{});
}

TEST(ComTermBuffer, SizeIsLimitedWhateverTheOwnerSays) {
    struct Row {
        int columns, rows, gridColumns, gridRows;
    };
    // Columns stop at 256 and rows at 100. If either is zero or negative the grid has no cells at
    // all, so {0, 24} gives 0 rows as well as 0 columns.
    const Row rows[] = {
        {256, 100, 256, 100}, {100000, 100000, 256, 100}, {0, 24, 0, 0}, {-80, -24, 0, 0}, {1, 1, 1, 1}};
    for (const Row& r : rows) {
        RecordingOwner owner(r.columns, r.rows);
        TComTermBuffer grid(owner);
        grid.ResetGrid();
        EXPECT_EQ(grid.GridColumns(), r.gridColumns) << r.columns;
        EXPECT_EQ(grid.GridRows(), r.gridRows) << r.rows;
        // Nothing is compared afterwards: the calls only have to return, also on a grid without
        // cells.
        grid.ShiftRowsUp();
        grid.ClearScreenFrom(1, 1);
    }
}

} // namespace

namespace {

// The fuller VT100's region scroll: rows inside move, rows outside stay, the uncovered row
// is empty and the whole region is repainted; a whole-grid region is the ring's shift.
TEST(ComTermBuffer, RegionScrollsMoveOnlyTheirRows) {
    RecordingOwner owner(4, 6);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    Fill(grid);
    grid.ScrollRegionUp(2, 4);
    for (int x = 1; x <= 4; ++x) {
        EXPECT_EQ(grid.GetCell(x, 1), Mark(x, 1));
        EXPECT_EQ(grid.GetCell(x, 2), Mark(x, 3));
        EXPECT_EQ(grid.GetCell(x, 3), Mark(x, 4));
        EXPECT_EQ(grid.GetCell(x, 4), TermCell{});
        EXPECT_EQ(grid.GetCell(x, 5), Mark(x, 5));
    }
    EXPECT_TRUE(owner.scrolls.empty());
    // A region scroll reports one rectangle, columns 1 to 4 of rows 2 to 4, in place of a scroll.
    EXPECT_EQ(owner.invalidated, (std::vector<TermCellRect>{{1, 2, 4, 4}}));
    // The rows now hold the marks 1, 3, 4, empty, 5, 6. Moving rows 2 to 4 down puts marks 3 and 4
    // back in place, but mark 2 is gone.
    grid.ScrollRegionDown(2, 4);
    for (int x = 1; x <= 4; ++x) {
        EXPECT_EQ(grid.GetCell(x, 2), TermCell{});
        EXPECT_EQ(grid.GetCell(x, 3), Mark(x, 3));
        EXPECT_EQ(grid.GetCell(x, 4), Mark(x, 4));
        EXPECT_EQ(grid.GetCell(x, 6), Mark(x, 6));
    }
    // After a ring shift too: the region counts screen rows, not stored ones.
    grid.ShiftRowsUp();
    // After the shift the rows hold empty, 3, 4, 5, 6, empty. Mark 6 moves from row 5 to row 6,
    // and mark 5 in row 4 lies outside the region.
    grid.ScrollRegionDown(5, 6);
    EXPECT_EQ(grid.GetCell(1, 5), TermCell{});
    EXPECT_EQ(grid.GetCell(1, 6), Mark(1, 6));
    EXPECT_EQ(grid.GetCell(1, 4), Mark(1, 5));
    owner.scrolls.clear();
    grid.ScrollRegionUp(1, 6);
    grid.ScrollRegionDown(1, 6);
    EXPECT_EQ(owner.scrolls, (std::vector<int>{-1, 1}));
    // Regions outside the grid, or upside down, change nothing.
    Fill(grid);
    owner.invalidated.clear();
    for (auto [top, bottom] : {std::pair{0, 3}, {3, 7}, {4, 2}}) {
        grid.ScrollRegionUp(top, bottom);
        grid.ScrollRegionDown(top, bottom);
    }
    EXPECT_TRUE(owner.invalidated.empty());
    EXPECT_EQ(grid.GetCell(2, 3), Mark(2, 3));
}

TEST(ComTermBuffer, ClearsToACellEmptyAndRepaintTheRightCells) {
    RecordingOwner owner(5, 4);
    TComTermBuffer grid(owner);
    grid.ResetGrid();
    Fill(grid);
    // The cell named is cleared too, so columns 1 to 3 go and column 4 stays.
    grid.ClearLineTo(3, 2);
    EXPECT_EQ(grid.GetCell(3, 2), TermCell{});
    EXPECT_EQ(grid.GetCell(1, 2), TermCell{});
    EXPECT_EQ(grid.GetCell(4, 2), Mark(4, 2));
    EXPECT_EQ(owner.InvalidatedCells(), (std::set<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 2}}));
    Fill(grid);
    // The rectangle from the line clear would otherwise count towards the screen clear.
    owner.invalidated.clear();
    grid.ClearScreenTo(2, 3);
    std::set<std::pair<int, int>> emptied;
    for (int y = 1; y <= 4; ++y)
        for (int x = 1; x <= 5; ++x)
            if (grid.GetCell(x, y) == TermCell{}) emptied.insert({x, y});
    // Clearing up to (2, 3) takes rows 1 and 2 whole and two cells of row 3, 12 cells in all.
    std::set<std::pair<int, int>> expected{{1, 3}, {2, 3}};
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 5; ++x)
            expected.insert({x, y});
    EXPECT_EQ(emptied, expected);
    EXPECT_EQ(owner.InvalidatedCells(), expected);
    owner.invalidated.clear();
    // Column 6 and row 5 are each one past the edge. Such a position is ignored, not pulled back
    // to the nearest cell.
    grid.ClearLineTo(6, 1);
    grid.ClearScreenTo(1, 5);
    EXPECT_TRUE(owner.invalidated.empty());
}

} // namespace
