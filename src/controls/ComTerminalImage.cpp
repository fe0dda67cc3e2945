#include "controls/ComTerminalImage.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>

namespace cport {

namespace {

QRgb ToRgb(TColor c) {
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Bytes that have no glyph: the control ranges of the 8-bit character set.
bool HasNoGlyph(int ch) {
    return ch <= 32 || (ch >= 127 && ch < 160);
}

} // namespace

void TTermImage::SetFont(const QFont& font, int cellWidth, int cellHeight) {
    if (fontSet_ && font == font_ && cellWidth == cellWidth_ && cellHeight == cellHeight_) return;
    fontSet_ = true;
    font_ = font;
    cellWidth_ = std::max(1, cellWidth);
    cellHeight_ = std::max(1, cellHeight);
    stale_ = true;
    image_ = QImage();
    glyphs_.clear(); // rendered when the image is first drawn: a control never shown needs none
}

void TTermImage::RenderGlyphs() {
    const int cellBytes = cellWidth_ * cellHeight_;
    glyphs_.assign(size_t(cellBytes) * 256, 0);
    QImage scratch(cellWidth_, cellHeight_, QImage::Format_ARGB32_Premultiplied);
    QFont plain = font_;
    plain.setUnderline(false);
    const QFontMetrics fm(plain);
    for (int ch = 0; ch < 256; ++ch) {
        blank_[ch] = true;
        if (HasNoGlyph(ch)) continue;
        scratch.fill(Qt::black);
        {
            QPainter p(&scratch);
            p.setFont(plain);
            p.setPen(Qt::white);
            p.drawText(0, fm.ascent(), QString(QChar(ch)));
        }
        std::uint8_t* mask = &glyphs_[size_t(ch) * cellBytes];
        for (int y = 0; y < cellHeight_; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
            for (int x = 0; x < cellWidth_; ++x) {
                mask[y * cellWidth_ + x] = std::uint8_t(qRed(line[x]));
                if (mask[y * cellWidth_ + x]) blank_[ch] = false;
            }
        }
    }
    underlineHeight_ = std::max(1, fm.lineWidth());
    underlineTop_ = std::clamp(fm.ascent() + fm.underlinePos(), 0, cellHeight_ - underlineHeight_);
}

void TTermImage::SetGridSize(int columns, int rows) {
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    stale_ = true;
    image_ = QImage();
}

void TTermImage::BeginRedraw() {
    if (glyphs_.empty()) RenderGlyphs();
    const QSize size(std::max(1, Width()), std::max(1, Height()));
    if (image_.size() != size) image_ = QImage(size, QImage::Format_RGB32);
    top_ = 0;
    stale_ = false;
}

const TTermImage::Palette& TTermImage::PaletteFor(TColor fore, TColor back) {
    const std::uint32_t hash = (fore * 2654435761u) ^ (back * 40503u + (back >> 7));
    CachedPalette& entry = palettes_[(hash >> 11) % palettes_.size()];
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

void TTermImage::DrawCell(int x, int y, unsigned char ch, TColor fore, TColor back, bool underlined,
                          TColor empty) {
    if (stale_ || x < 1 || x > columns_ || y < 1 || y > rows_) return;
    const int top = ImageRow(y) * cellHeight_;
    const int left = (x - 1) * cellWidth_;
    const int w = cellWidth_;
    // One detach check per cell rather than one per pixel row.
    uchar* const bits = image_.bits();
    const qsizetype stride = image_.bytesPerLine();
    auto row = [&](int y) { return reinterpret_cast<QRgb*>(bits + stride * (top + y)) + left; };
    if (ch == 0 || (blank_[ch] && !underlined)) {
        const QRgb fill = ToRgb(ch == 0 ? empty : back);
        for (int py = 0; py < cellHeight_; ++py) {
            auto* line = row(py);
            std::fill(line, line + w, fill);
        }
        return;
    }
    const Palette& colors = PaletteFor(fore, back);
    const std::uint8_t* mask = &glyphs_[size_t(ch) * cellWidth_ * cellHeight_];
    for (int py = 0; py < cellHeight_; ++py) {
        auto* line = row(py);
        const bool rule = underlined && py >= underlineTop_ && py < underlineTop_ + underlineHeight_;
        if (rule) {
            std::fill(line, line + w, colors[255]);
        } else {
            const std::uint8_t* m = mask + py * w;
            for (int px = 0; px < w; ++px)
                line[px] = colors[m[px]];
        }
    }
}

void TTermImage::ScrollUp() {
    if (stale_ || rows_ < 1) return;
    top_ = (top_ + 1) % rows_; // the old top row is the new bottom row
}

void TTermImage::ScrollDown() {
    if (stale_ || rows_ < 1) return;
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
        const int imageY = (gy + shift) % height;
        const int n = std::min(remaining, height - imageY);
        painter.drawImage(QRect(source.left() - gridX, gy - gridY, source.width(), n), image_,
                          QRect(source.left(), imageY, source.width(), n));
        gy += n;
        remaining -= n;
    }
}

} // namespace cport
