#pragma once
// The terminal's backing image: every grid cell rendered once, in grid pixel
// coordinates, so that a printed character costs one cell of pixels and a repaint
// of the window is a copy. Rows are kept as a ring: scrolling the screen by one row
// moves the ring's top instead of the pixels.
//
// Glyphs are rendered once per font as coverage masks and blended with each cell's
// colours; the blended cells are kept (a small direct-mapped cache), so that drawing a
// character seen before in the same colours is a copy of its rows.
#include <QFont>
#include <QImage>
#include <array>
#include <cstdint>
#include <vector>

#include "controls/ComTermBuffer.h"
#include "controls/ComTerminalTypes.h"

class QPainter;
class QRect;

namespace cport {

class TTermImage {
public:
    // Sets the font and the cell size; a change renders the glyphs again and makes the image stale.
    void SetFont(const QFont& font, int cellWidth, int cellHeight);
    // Sets the grid size; the image goes stale.
    void SetGridSize(int columns, int rows);

    // A stale image no longer matches the grid and must be redrawn whole before use.
    bool Stale() const { return stale_; }
    void MarkStale() { stale_ = true; }
    // Stale, and its pixels given back (a hidden control keeps none).
    void Release();
    // Allocates the image if needed and clears the stale mark; the caller redraws every cell.
    void BeginRedraw();

    // Draws cells left..right of grid row y (from 1) from `cells` (cell `left` first); `reverse`
    // swaps each cell's colours. An empty cell (character 0) is shown in `empty`.
    void DrawCells(int y, int left, int right, const TermCell* cells, bool reverse, TColor empty);
    // The screen moved up (or down) one row. The uncovered row keeps old pixels: the caller
    // draws its cells before the image is painted.
    void ScrollUp();
    void ScrollDown();

    // Copies the grid pixels from grid pixel (gridX, gridY) on into `target` of the painter.
    // Parts of `target` beyond the grid are left alone.
    void Paint(QPainter& painter, const QRect& target, int gridX, int gridY) const;

    int Width() const { return columns_ * cellWidth_; }
    int Height() const { return rows_ * cellHeight_; }

private:
    using Palette = std::array<std::uint32_t, 256>;
    const Palette& PaletteFor(TColor fore, TColor back);
    void RenderGlyphs();
    // The cell's pixels, cellWidth_ x cellHeight_, blended now if not cached.
    const std::uint32_t* BlendedCell(unsigned char ch, TColor fore, TColor back, bool underlined);
    template <int W>
    void DrawRun(int y, int left, int right, const TermCell* cells, bool reverse, TColor empty);
    int ImageRow(int y) const { return (top_ + y - 1) % rows_; }

    bool fontSet_ = false;
    QFont font_;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    int top_ = 0; // ring index of the image cell row that shows grid row 1
    bool stale_ = true;
    QImage image_;
    // Coverage of each character's glyph, cellWidth_ x cellHeight_ bytes per character.
    std::vector<std::uint8_t> glyphs_;
    std::array<bool, 256> blank_{}; // glyph covers nothing
    int underlineTop_ = 0;
    int underlineHeight_ = 1;

    struct CachedPalette {
        TColor fore = 0;
        TColor back = 0;
        bool valid = false;
        Palette colors{};
    };
    std::array<CachedPalette, 64> palettes_{};

    // What each cell of the image shows, by image row: a cell's colours and character, or
    // for a cell without a glyph just its fill in BackgroundColor.
    std::vector<TermCell> shown_;

    // Blended cells: tags (character, colours, underline; 0 for none) and their pixels.
    std::vector<std::uint64_t> cellTags_;
    std::vector<std::uint32_t> cellPixels_;
    int cellSlotShift_ = 64; // 64 - log2(slots)
};

} // namespace cport
