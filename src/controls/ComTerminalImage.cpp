/*
 * Keeps the terminal's screen as pixels, so that output touches single cells and painting only
 * copies. SetFont and SetGridSize drop the image and mark it stale; while it is stale, DrawCells,
 * the scroll methods and Paint return without effect, so BeginRedraw has to come first. A run of
 * cells goes from DrawCells to DrawRun, which gets its pixels from BlendedCell, and that combines
 * a mask made by RenderGlyphs with colours from PaletteFor. The ring index top_ ties grid rows to
 * the rows of both image_ and shown_.
 */
#include "controls/ComTerminalImage.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>

#include "controls/ComTermCharsets.h"

namespace cport {

namespace {

// TColor holds red in its low byte, QRgb in its third: 0x0080FF becomes red 255, green 128, blue
// 0.
QRgb ToRgb(TColor c) {
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Bytes that have no glyph: the space, and the control ranges of the 8-bit character set
// except 1..31, where the special graphics set's glyphs are kept.
bool HasNoGlyph(int ch) {
    return ch == 0 || ch == 32 || (ch >= 127 && ch < 160);
}

// The line-drawing glyphs of the special graphics set, drawn as lines through the cell's
// middle so that neighbouring cells join: which arms each has (left, right, up, down), or
// the scan line (1, 3, 5, 7, 9 of nine) a horizontal line sits on. False for the others.
bool DrawLineGlyph(QPainter& p, int cell, int w, int h) {
    struct Arms {
        bool left, right, up, down;
    };
    // In an 8 x 16 cell lw is 1, cx 3 and cy 7. Each arm includes the centre square, so corners
    // close without a notch.
    const int lw = std::max(1, std::min(w, h) / 8);
    const int cx = (w - lw) / 2, cy = (h - lw) / 2;
    auto draw = [&](Arms a) {
        if (a.left) p.fillRect(0, cy, cx + lw, lw, Qt::white);
        if (a.right) p.fillRect(cx, cy, w - cx, lw, Qt::white);
        if (a.up) p.fillRect(cx, 0, lw, cy + lw, Qt::white);
        if (a.down) p.fillRect(cx, cy, lw, h - cy, Qt::white);
    };
    auto scan = [&](int line) { p.fillRect(0, (line - 1) * (h - lw) / 8, w, lw, Qt::white); };
    // Adding 0x5F turns cells 1..31 into the set's own codes, 0x60 to 0x7E: cell 11 is 'j'.
    switch (cell + 0x5F) {
    case 'j': draw({true, false, true, false}); return true;
    case 'k': draw({true, false, false, true}); return true;
    case 'l': draw({false, true, false, true}); return true;
    case 'm': draw({false, true, true, false}); return true;
    case 'n': draw({true, true, true, true}); return true;
    case 'o': scan(1); return true;
    case 'p': scan(3); return true;
    case 'q': draw({true, true, false, false}); return true;
    case 'r': scan(7); return true;
    case 's': scan(9); return true;
    case 't': draw({false, true, true, true}); return true;
    case 'u': draw({true, false, true, true}); return true;
    case 'v': draw({true, true, true, false}); return true;
    case 'w': draw({true, true, false, true}); return true;
    case 'x': draw({false, false, true, true}); return true;
    default: return false;
    }
}

} // namespace

void TTermImage::SetFont(const QFont& font, int cellWidth, int cellHeight) {
    if (fontSet_ && font == font_ && cellWidth == cellWidth_ && cellHeight == cellHeight_) return;
    fontSet_ = true;
    font_ = font;
    // A size of at least 1 also lets the doubling loop in RenderGlyphs end; with zero pixels per
    // cell its limit would never be reached.
    cellWidth_ = std::max(1, cellWidth);
    cellHeight_ = std::max(1, cellHeight);
    stale_ = true;
    image_ = QImage();
    glyphs_.clear(); // rendered when the image is first drawn: a control never shown needs none
    cellTags_.clear();
    cellPixels_.clear();
}

// What a cell of the image shows before it is first drawn: no cell looks like it (a
// blank look is never underlined).
constexpr TermCell kUnknownLook{0, 0, 0, true};

// What the blended cells may take of memory; at least this many cells whatever the font.
constexpr size_t kCellCacheBytes = size_t(1) << 20;
// Has to be a power of two: the cache size is doubled from here and slots are picked by a shift.
// Starting from 300, the shift would reach only 256 slots.
constexpr size_t kMinCachedCells = 256;

void TTermImage::RenderGlyphs() {
    const int cellBytes = cellWidth_ * cellHeight_;
    size_t cells = kMinCachedCells;
    // For an 8 x 16 cell, 512 bytes of pixels, this stops at 2048 cells, just 1 MiB; the shift
    // below becomes 64 - 11 = 53, which leaves slot numbers 0..2047.
    while (cells * 2 * size_t(cellBytes) * sizeof(std::uint32_t) <= kCellCacheBytes)
        cells *= 2;
    cellSlotShift_ = 64;
    for (size_t n = cells; n > 1; n /= 2)
        --cellSlotShift_;
    cellTags_.assign(cells, 0);
    cellPixels_.assign(cells * size_t(cellBytes), 0);
    glyphs_.assign(size_t(cellBytes) * 256, 0);
    QImage scratch(cellWidth_, cellHeight_, QImage::Format_ARGB32_Premultiplied);
    QFont plain = font_;
    // BlendedCell adds the underline itself; one in the mask would show on every character.
    plain.setUnderline(false);
    const QFontMetrics fm(plain);
    for (int ch = 0; ch < 256; ++ch) {
        // Stays true for skipped characters, whose masks remain zero, and for glyphs that leave no
        // pixel, so DrawRun can fill those cells with one colour.
        blank_[ch] = true;
        if (HasNoGlyph(ch)) continue;
        scratch.fill(Qt::black);
        {
            // The painter has its own scope so that it has finished before the pixels are read
            // below.
            QPainter p(&scratch);
            p.setFont(plain);
            p.setPen(Qt::white);
            // Graphics cells without a line shape fall through to the font's glyph for their
            // Unicode character.
            if (!TTermCharsets::IsGraphicsCell(std::uint8_t(ch)) ||
                !DrawLineGlyph(p, ch, cellWidth_, cellHeight_)) {
                const char32_t code = TTermCharsets::CellUnicode(std::uint8_t(ch));
                p.drawText(0, fm.ascent(), QString::fromUcs4(&code, 1));
            }
        }
        std::uint8_t* mask = &glyphs_[size_t(ch) * cellBytes];
        for (int y = 0; y < cellHeight_; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
            for (int x = 0; x < cellWidth_; ++x) {
                // White on black makes a channel's value the coverage: 0 outside the glyph, higher
                // where the pen covered more. Red stands for all three.
                mask[y * cellWidth_ + x] = std::uint8_t(qRed(line[x]));
                if (mask[y * cellWidth_ + x]) blank_[ch] = false;
            }
        }
    }
    underlineHeight_ = std::max(1, fm.lineWidth());
    // Keeps the rule inside the cell: with ascent 13, underline position 3, height 16 and
    // thickness 1, row 16 is pulled back to 15.
    underlineTop_ = std::clamp(fm.ascent() + fm.underlinePos(), 0, cellHeight_ - underlineHeight_);
}

// shown_ keeps its old size until BeginRedraw; the stale mark stops DrawCells from indexing it
// with the new dimensions.
void TTermImage::SetGridSize(int columns, int rows) {
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    stale_ = true;
    image_ = QImage();
}

// Glyph masks and blended cells are kept, so showing the control again costs only a redraw of the
// cells.
void TTermImage::Release() {
    stale_ = true;
    image_ = QImage();
    shown_ = {};
}

void TTermImage::BeginRedraw() {
    if (glyphs_.empty()) RenderGlyphs();
    const QSize size(std::max(1, Width()), std::max(1, Height()));
    if (image_.size() != size) image_ = QImage(size, QImage::Format_RGB32);
    // The image now holds either uninitialised or outdated pixels, so each cell is marked unknown;
    // otherwise DrawRun could skip cells that need drawing.
    shown_.assign(size_t(columns_) * rows_, kUnknownLook);
    top_ = 0;
    stale_ = false;
}

// Makes a table indexed directly by a mask byte, where coverage 0 gives the background. The
// reference points into a cache of 64 entries and holds only until a later call reuses the entry.
const TTermImage::Palette& TTermImage::PaletteFor(TColor fore, TColor back) {
    const std::uint32_t hash = (fore * 2654435761u) ^ (back * 40503u + (back >> 7));
    CachedPalette& entry = palettes_[(hash >> 11) % palettes_.size()];
    // Without the valid flag, an unused entry, whose colours are both 0, would pass for black on
    // black.
    if (entry.valid && entry.fore == fore && entry.back == back) return entry.colors;
    const QRgb f = ToRgb(fore), b = ToRgb(back);
    for (int a = 0; a < 256; ++a) {
        auto mix = [a](int from, int to) { return from + ((to - from) * a + 127) / 255; };
        entry.colors[a] = qRgb(mix(qRed(b), qRed(f)), mix(qGreen(b), qGreen(f)), mix(qBlue(b), qBlue(f)));
    }
    entry.fore = fore;
    entry.back = back;
    entry.valid = true;
    return entry.colors;
}

void TTermImage::DrawCells(int y, int left, int right, const TermCell* cells, bool reverse, TColor empty) {
    if (stale_ || y < 1 || y > rows_) return;
    if (left < 1) {
        // Moves the pointer along with the clipped column: left = -1 skips two cells, so that
        // `cells` points at column 1.
        cells += 1 - left;
        left = 1;
    }
    right = std::min(right, columns_);
    if (left > right) return;
    // The usual cell widths get a copy of fixed size per pixel row.
    switch (cellWidth_) {
    case 6: return DrawRun<6>(y, left, right, cells, reverse, empty);
    case 7: return DrawRun<7>(y, left, right, cells, reverse, empty);
    case 8: return DrawRun<8>(y, left, right, cells, reverse, empty);
    case 9: return DrawRun<9>(y, left, right, cells, reverse, empty);
    case 10: return DrawRun<10>(y, left, right, cells, reverse, empty);
    case 11: return DrawRun<11>(y, left, right, cells, reverse, empty);
    case 12: return DrawRun<12>(y, left, right, cells, reverse, empty);
    default: return DrawRun<0>(y, left, right, cells, reverse, empty);
    }
}

// W is the cell width when known at compile time, 0 otherwise.
template <int W>
void TTermImage::DrawRun(int y, int left, int right, const TermCell* cells, bool reverse, TColor empty) {
    const int w = W > 0 ? W : cellWidth_;
    const int h = cellHeight_;
    // One detach check per run rather than one per pixel row.
    const qsizetype stride = image_.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb* const origin = reinterpret_cast<QRgb*>(image_.bits()) + stride * ImageRow(y) * h;
    // Indexed by the same ring row as the pixels. With 24 rows and top_ 3, grid row 23 lies in
    // image row (3 + 23 - 1) % 24 = 1.
    TermCell* shown = &shown_[size_t(ImageRow(y)) * columns_];
    for (int x = left; x <= right; ++x, ++cells) {
        const unsigned char ch = cells->CellChar;
        const bool underlined = cells->Underlined;
        const TColor fore = reverse ? cells->BackgroundColor : cells->ForeColor;
        const TColor back = reverse ? cells->ForeColor : cells->BackgroundColor;
        QRgb* line = origin + (x - 1) * w;
        // An underlined space still needs its rule and is not blank; character 0 is blank even
        // when underlined. Blank looks drop the character and text colour, so spaces differing
        // only in text colour count as alike.
        const bool blank = ch == 0 || (blank_[ch] && !underlined);
        // Pixels already there (a row scrolled in, a line rewritten alike) are not drawn again.
        const TermCell look =
            blank ? TermCell{0, 0, ch == 0 ? empty : back, false} : TermCell{ch, fore, back, underlined};
        TermCell& was = shown[x - 1];
        if (was == look) continue;
        was = look;
        if (blank) {
            const QRgb fill = ToRgb(look.BackgroundColor);
            for (int py = 0; py < h; ++py, line += stride)
                std::fill_n(line, w, fill);
            continue;
        }
        const std::uint32_t* pixels = BlendedCell(ch, fore, back, underlined);
        for (int py = 0; py < h; ++py, line += stride, pixels += w) {
            if constexpr (W > 0)
                std::memcpy(line, pixels, sizeof(QRgb) * W); // a few vector moves, no call
            else
                std::copy_n(pixels, w, line);
        }
    }
}

// The pointer leads into the cache and holds until another cell takes the slot, so DrawRun copies
// the pixels before asking for the next.
const std::uint32_t* TTermImage::BlendedCell(unsigned char ch, TColor fore, TColor back, bool underlined) {
    // Bit 57 keeps every tag nonzero, so an unused slot never matches. The masks keep a colour's
    // high byte out of the neighbouring fields: an 'A' in white on black gives 0x0241000000FFFFFF.
    const std::uint64_t tag = (std::uint64_t(1) << 57) | (std::uint64_t(underlined) << 56) |
                              (std::uint64_t(ch) << 48) | (std::uint64_t(back & 0xFFFFFF) << 24) |
                              (fore & 0xFFFFFF);
    // Fibonacci hashing: the product's top bits depend on every bit of the tag.
    const size_t slot = size_t((tag * 0x9E3779B97F4A7C15ull) >> cellSlotShift_);
    const int w = cellWidth_;
    std::uint32_t* cell = &cellPixels_[slot * size_t(w) * cellHeight_];
    if (cellTags_[slot] == tag) return cell;
    cellTags_[slot] = tag;
    const Palette& colors = PaletteFor(fore, back);
    const std::uint8_t* mask = &glyphs_[size_t(ch) * w * cellHeight_];
    for (int py = 0; py < cellHeight_; ++py) {
        std::uint32_t* line = cell + py * w;
        // Rule rows replace the glyph's pixels across the full width, so underlines of
        // neighbouring cells join.
        const bool rule = underlined && py >= underlineTop_ && py < underlineTop_ + underlineHeight_;
        if (rule) {
            std::fill(line, line + w, colors[255]);
        } else {
            const std::uint8_t* m = mask + py * w;
            for (int px = 0; px < w; ++px)
                line[px] = colors[m[px]];
        }
    }
    return cell;
}

// shown_ stays as it is: its records move with their pixels, so drawing the uncovered row is
// compared with what those pixels really hold.
void TTermImage::ScrollUp() {
    if (stale_ || rows_ < 1) return;
    top_ = (top_ + 1) % rows_; // the old top row is the new bottom row
}

void TTermImage::ScrollDown() {
    if (stale_ || rows_ < 1) return;
    // Adding rows_ first avoids a negative remainder: from 0 in 24 rows the top goes to 23.
    top_ = (top_ + rows_ - 1) % rows_;
}

void TTermImage::Paint(QPainter& painter, const QRect& target, int gridX, int gridY) const {
    if (stale_ || image_.isNull()) return;
    const QRect source = QRect(target.x() + gridX, target.y() + gridY, target.width(), target.height())
                             .intersected(QRect(0, 0, Width(), Height()));
    if (source.isEmpty()) return;
    const int height = Height();
    const int shift = top_ * cellHeight_;
    int gy = source.top();
    int remaining = source.height();
    while (remaining > 0) {
        // The ring's end splits the copy into at most two bands. With 24 rows of 16 pixels and
        // top_ 3, a full paint copies 336 rows from image row 48, then 48 rows from image row 0.
        const int imageY = (gy + shift) % height;
        const int n = std::min(remaining, height - imageY);
        painter.drawImage(QRect(source.left() - gridX, gy - gridY, source.width(), n), image_,
                          QRect(source.left(), imageY, source.width(), n));
        gy += n;
        remaining -= n;
    }
}

} // namespace cport
