#include "controls/ComTerminal.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeCodesVT100Full.h"
#include "escape/EscapeCodesVT52.h"
#include "escape/EscapeCodesVT52Full.h"
#include "platform/ErrorDisplay.h"
#include "port/ComPort.h"

namespace cport {

namespace {

const char* const kDefaultFontFamily = "Fixedsys";

// TColor holds red in its lowest byte and blue in its third, so 0x0000FF gives QColor(255, 0, 0).
QColor ToQColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// "Fixedsys" is not a font of this platform: let it name a fixed-pitch face, so that the
// fallback for a proportional font really is fixed-pitch.
void RegisterDefaultFontFamily() {
    // The static initializer runs once per process, so repeated calls do not add the substitutes
    // again.
    static const bool done = [] {
        QFont::insertSubstitutions(kDefaultFontFamily,
                                   {"Liberation Mono", "DejaVu Sans Mono", "Noto Mono", "Monospace"});
        return true;
    }();
    (void)done;
}

// Hides the caret for a scope, and shows it again also when the scope is left by an exception.
struct CaretHidden {
    explicit CaretHidden(TCustomComTerminal& t) : t(t) { t.HideTermCaret(); }
    ~CaretHidden() { t.ShowTermCaret(); }
    TCustomComTerminal& t;
};

} // namespace

QFont DefaultTermFont() {
    RegisterDefaultFontFamily();
    QFont font(kDefaultFontFamily);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(9);
    return font;
}

TCustomComTerminal::TCustomComTerminal(QWidget* parent, TComponent* owner)
    : QAbstractScrollArea(parent), TComponent(owner, false) {
    blinkTimer_ = new QTimer(this);
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        // The caret may have moved since it was last painted, so both its present and its last
        // painted rectangle are refreshed.
        caretBlinkOn_ = !caretBlinkOn_;
        viewport()->update(CaretRect().united(caretShown_));
    });
    // Qt no longer clears the background, so paintEvent has to cover every pixel it is asked for,
    // including the area beyond the grid.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::TabFocus); // a click takes the focus in mousePressEvent
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->setSingleStep(1);
        bar->setTracking(false);
    }
    resize(400, 250);

    portLink_.OnLinkRxData = [this](TComponent* sender, const char* buffer, int count) {
        HandleRxData(sender, buffer, count);
    };

    SetScrollBars(ssBoth);
    setFont(DefaultTermFont());
    // Called directly because setFont raises no change event when the font stays the same, and the
    // cell size and image font are needed in any case.
    FontChanged();
    attributes_.ForeColor = fontColor_;
    attributes_.BackgroundColor = color_;
    // A terminal made in code never sees Loaded: it gets its grid and decoder now, so
    // that the first character already has somewhere to go.
    ResetScreenModel();
    CreateDecoder();
}

TCustomComTerminal::~TCustomComTerminal() {
    // Lets go of the port while the terminal's members still exist.
    binding_.Bind(nullptr);
}

// ---- properties ----

void TCustomComTerminal::SetColumns(int value) {
    value = std::min(std::max(2, value), 256);
    if (value == columns_) return;
    columns_ = value;
    SizeChanged();
}

void TCustomComTerminal::SetRows(int value) {
    value = std::min(std::max(2, value), 100);
    if (value == rows_) return;
    rows_ = value;
    SizeChanged();
}

// Fits the widget, scroll bars, margins, grid and caret to a new Columns or Rows. The grid is
// emptied, not reflowed. During loading the grid part is left to Loaded, which rebuilds it once
// all properties are in.
void TCustomComTerminal::SizeChanged() {
    AdjustSize();
    RecalcScrollRanges();
    marginTop_ = 1;
    marginBottom_ = rows_;
    if (Loading() || Designing()) return;
    ResetScreenModel();
    image_.MarkStale();
    // PlaceCaret clamps to the new size: a caret in column 120 lands in column 80 when Columns
    // drops to 80.
    PlaceCaret(caretCell_.X, caretCell_.Y);
    viewport()->update();
}

void TCustomComTerminal::SetAltColor(TColor value) {
    if (value == altColor_) return;
    altColor_ = value;
    if (Designing()) viewport()->update();
}

void TCustomComTerminal::SetBorderStyle(TBorderStyle value) {
    if (value == borderStyle_) return;
    borderStyle_ = value;
    setFrameStyle(value == bsSingle ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
    AdjustSize();
    RecalcScrollRanges();
}

void TCustomComTerminal::SetCaret(TTermCaret value) {
    if (value == caret_) return;
    caret_ = value;
    // Without the focus there is no caret to rebuild; focusInEvent creates it later in the new
    // shape.
    if (hasFocus()) {
        DestroyTermCaret();
        CreateTermCaret();
        if (hasCaret_) UpdateCaret();
    }
}

void TCustomComTerminal::SetComPort(TCustomComPort* port) {
    binding_.Bind(port);
}

bool TCustomComTerminal::Connected() const {
    return ComPort() && ComPort()->Connected();
}

void TCustomComTerminal::SetConnected(bool value) {
    if (ComPort()) ComPort()->SetConnected(value);
}

void TCustomComTerminal::SetEmulation(TTermEmulation value) {
    if (value == emulation_) return;
    emulation_ = value;
    if (!Loading()) CreateDecoder();
}

void TCustomComTerminal::SetScrollBars(TScrollStyle value) {
    scrollBars_ = value;
    const bool h = value == ssHorizontal || value == ssBoth;
    const bool v = value == ssVertical || value == ssBoth;
    setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    RecalcScrollRanges();
}

void TCustomComTerminal::SetSmoothScroll(bool value) {
    smoothScroll_ = value;
    horizontalScrollBar()->setTracking(value);
    verticalScrollBar()->setTracking(value);
}

void TCustomComTerminal::SetColor(TColor value) {
    if (value == color_) return;
    color_ = value;
    // Characters written from now on take the new colour, while filled cells keep the background
    // stored with them.
    attributes_.BackgroundColor = value;
    image_.MarkStale(); // empty cells show the control's colour
    viewport()->update();
}

void TCustomComTerminal::SetTermFont(const QFont& value) {
    setFont(value);
}

void TCustomComTerminal::SetFontColor(TColor value) {
    if (value == fontColor_) return;
    // FontChanged also copies the font colour into attributes_, so later characters use it.
    fontColor_ = value;
    FontChanged();
}

void TCustomComTerminal::SetAutoSize(bool value) {
    if (value == autoSize_) return;
    autoSize_ = value;
    AdjustSize();
}

void TCustomComTerminal::SetTabStop(bool value) {
    tabStop_ = value;
    setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

// ---- loading, decoder, port ----

void TCustomComTerminal::Loaded() {
    TComponent::Loaded();
    CreateDecoder();
    if (Designing()) return;
    ResetScreenModel();
    image_.MarkStale();
    PlaceCaret(caretCell_.X, caretCell_.Y);
    RecalcScrollRanges();
    viewport()->update();
}

// Replaces the decoder with the one for emulation_ and fullVT100_. For teNone decoder_ stays null
// unless an OnGetEscapeCodes handler supplies one, which is why SendCode and SendReply test it.
void TCustomComTerminal::CreateDecoder() {
    if (Designing()) return;
    RetireDecoder();
    switch (emulation_) {
    case teVT100orANSI:
        if (fullVT100_)
            decoder_ = std::make_unique<TEscapeCodesVT100Full>();
        else
            decoder_ = std::make_unique<TEscapeCodesVT100>();
        break;
    case teVT52:
        if (fullVT100_)
            decoder_ = std::make_unique<TEscapeCodesVT52Full>();
        else
            decoder_ = std::make_unique<TEscapeCodesVT52>();
        break;
    case teNone: RaiseGetEscapeCodes(decoder_); break;
    }
}

// The grid emptied, and with it the scrolling region.
void TCustomComTerminal::ResetScreenModel() {
    grid_.ResetGrid();
    marginTop_ = 1;
    // The margins follow the grid's real size, so ResetGrid comes first. An empty grid has 0 rows,
    // and the bottom margin then stays at 1.
    marginBottom_ = std::max(1, grid_.GridRows());
}

// Leaves decoder_ null either way. While feeding_ is above zero the old decoder is parked in
// retiredDecoders_ instead of destroyed, so that a handler which changes the emulation during a
// feed does not delete the object still at work.
void TCustomComTerminal::RetireDecoder() {
    if (feeding_ > 0 && decoder_)
        retiredDecoders_.push_back(std::move(decoder_));
    else
        decoder_.reset();
}

void TCustomComTerminal::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    binding_.Notification(component, operation);
}

// ---- events ----

void TCustomComTerminal::RaiseChar(char ch) {
    if (OnChar) OnChar(this, ch);
}

void TCustomComTerminal::RaiseGetEscapeCodes(std::unique_ptr<TEscapeCodes>& escapeCodes) {
    if (OnGetEscapeCodes) OnGetEscapeCodes(this, escapeCodes);
}

void TCustomComTerminal::RaiseStrRecieved(std::string& str) {
    if (OnStrRecieved) OnStrRecieved(this, str);
}

void TCustomComTerminal::RaiseUnhandledCode(TEscapeCode code, const std::string& data) {
    if (OnUnhandledCode) OnUnhandledCode(this, code, data);
}

// ---- font and size ----

void TCustomComTerminal::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) FontChanged();
}

// Brings everything that depends on the font up to date: the current text colour, the cell size,
// the image, the caret and the scroll ranges. The order matters, since each later step uses the
// cell size from MeasureFont.
void TCustomComTerminal::FontChanged() {
    // The setFont below raises a FontChange event that leads back here through changeEvent; the
    // flag ends that inner call.
    if (inFontChange_) return;
    inFontChange_ = true;
    attributes_.ForeColor = fontColor_;
    QFont f = font();
    // QFontInfo describes the font really in use, which can differ from the one requested.
    if (!QFontInfo(f).fixedPitch()) {
        RegisterDefaultFontFamily();
        f.setFamily(kDefaultFontFamily);
        f.setStyleHint(QFont::TypeWriter);
    }
    // Underlining belongs to single cells, so the widget's font must not underline them all.
    f.setUnderline(false);
    if (!(f == font())) setFont(f);
    MeasureFont();
    image_.SetFont(font(), cellWidth_, cellHeight_);
    if (hasCaret_) {
        // The caret's height is derived from the cell height, so it is created anew.
        DestroyTermCaret();
        CreateTermCaret();
    }
    inFontChange_ = false;
    AdjustSize();
    RecalcScrollRanges();
    viewport()->update();
}

void TCustomComTerminal::MeasureFont() {
    const QFontMetrics fm(font());
    // Both sizes stay at least 1, because RecalcScrollRanges divides by them.
    cellHeight_ = std::max(1, fm.height());
    // A fixed-pitch face's advance is its cell; the widest glyph may overhang it.
    cellWidth_ =
        std::max(1, QFontInfo(font()).fixedPitch() ? fm.horizontalAdvance(QLatin1Char('M')) : fm.maxWidth());
}

void TCustomComTerminal::AdjustSize() {
    if (!autoSize_) return;
    const int frame = 2 * frameWidth();
    // With 80 columns of 8 pixels and a frame 2 pixels wide on each side, the width is 640 + 4 =
    // 644.
    resize(cellWidth_ * columns_ + frame, cellHeight_ * rows_ + frame);
}

QSize TCustomComTerminal::sizeHint() const {
    if (autoSize_)
        return QSize(cellWidth_ * columns_ + 2 * frameWidth(), cellHeight_ * rows_ + 2 * frameWidth());
    return QSize(400, 250);
}

void TCustomComTerminal::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    RecalcScrollRanges();
}

// ---- scroll bars and the view origin ----

void TCustomComTerminal::RecalcScrollRanges() {
    // Setting the ranges can show or hide a bar, which resizes the viewport and calls this again
    // through resizeEvent; the flag stops the recursion.
    if (inScrollRecalc_) return;
    inScrollRecalc_ = true;
    const bool wantH = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    const bool wantV = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    const int frame = 2 * frameWidth();
    const int fullW = width() - frame, fullH = height() - frame;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A bar shows when the cells do not fit; showing one narrows the other direction.
    int w = fullW, h = fullH;
    bool showH = false, showV = false;
    // One bar can force the other, and that shows only in a later pass. Take 80 columns of 8
    // pixels in a width of 640, too few lines of height, and a bar 16 pixels wide: pass 1 shows
    // only the vertical bar and leaves 624 pixels, or 78 columns, pass 2 therefore adds the
    // horizontal bar, and pass 3 checks the rows against the reduced height.
    for (int pass = 0; pass < 3; ++pass) {
        showH = wantH && w / cellWidth_ < columns_;
        showV = wantV && h / cellHeight_ < rows_;
        w = fullW - (showV ? extent : 0);
        h = fullH - (showH ? extent : 0);
    }
    QScrollBar* hbar = horizontalScrollBar();
    QScrollBar* vbar = verticalScrollBar();
    // The range counts the cells that do not fit: 80 columns with 78 visible give 0..2, and so a
    // view origin of 1..3. An empty range hides the bar under the as-needed policy.
    hbar->setRange(0, showH ? columns_ - std::max(0, w / cellWidth_) : 0);
    hbar->setPageStep(std::max(1, w / cellWidth_));
    vbar->setRange(0, showV ? rows_ - std::max(0, h / cellHeight_) : 0);
    vbar->setPageStep(std::max(1, h / cellHeight_));
    inScrollRecalc_ = false;
    // New ranges can clamp the bars' values, so the view origin is read from them again.
    scrollContentsBy(0, 0);
}

// The deltas are ignored, because the origin follows from the bars' absolute values. Bars count
// cells from 0, the origin from 1.
void TCustomComTerminal::scrollContentsBy(int, int) {
    const TTermPoint origin{horizontalScrollBar()->value() + 1, verticalScrollBar()->value() + 1};
    if (origin == viewOrigin_) return;
    viewOrigin_ = origin;
    viewport()->update();
}

// ---- painting ----

namespace {

// A span whose first column exceeds its last is empty, so loops over it do nothing and Widen
// replaces it.
constexpr std::pair<int, int> kNoCells{1, 0};

// Each row keeps a single span, so the cells between two changes are included: 3..5 widened by
// 10..12 becomes 3..12.
void Widen(std::pair<int, int>& span, int left, int right) {
    if (span.first > span.second) {
        span = {left, right};
    } else {
        span.first = std::min(span.first, left);
        span.second = std::max(span.second, right);
    }
}

} // namespace

void TCustomComTerminal::RedrawImage() {
    image_.SetGridSize(grid_.GridColumns(), grid_.GridRows());
    image_.BeginRedraw();
    for (int y = 1; y <= grid_.GridRows(); ++y)
        DrawImageCells(1, grid_.GridColumns(), y);
    staleCells_.assign(size_t(grid_.GridRows()), kNoCells);
    unflushedCells_.assign(size_t(grid_.GridRows()), kNoCells);
    viewScrolled_ = false;
}

// A reverse screen shows every cell with its colours swapped, empty ones in the font colour.
void TCustomComTerminal::DrawImageCells(int left, int right, int y) {
    const TermCell* row = grid_.RowCells(y);
    if (!row) return;
    image_.DrawCells(y, left, right, row + (left - 1), reverseScreen_, reverseScreen_ ? fontColor_ : color_);
}

void TCustomComTerminal::DrawStaleCells() {
    for (int y = 1; y <= int(staleCells_.size()); ++y) {
        auto& span = staleCells_[size_t(y - 1)];
        if (span.first <= span.second) DrawImageCells(span.first, span.second, y);
        span = kNoCells;
    }
}

void TCustomComTerminal::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    if (Designing()) {
        const QRect area = e->rect();
        p.fillRect(area, ToQColor(color_));
        p.setFont(font());
        p.setPen(ToQColor(fontColor_));
        p.drawText(0, QFontMetrics(font()).ascent(), "VT100 Terminal");
        p.setPen(ToQColor(altColor_));
        p.drawText(0, cellHeight_ + QFontMetrics(font()).ascent(), "bright text");
        // XOR with white inverts the pixels, so the mark is visible on both light and dark
        // backgrounds.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(QRect(0, 0, cellWidth_, 2 * cellHeight_), Qt::white);
        return;
    }
    // The image has to match the grid before it is copied to the viewport below.
    if (image_.Stale())
        RedrawImage();
    else
        DrawStaleCells();
    // These are the pixels of the image scrolled out at the left and top: an origin in column 3
    // with cells 8 pixels wide gives 16.
    const int gridX = (viewOrigin_.X - 1) * cellWidth_;
    const int gridY = (viewOrigin_.Y - 1) * cellHeight_;
    for (const QRect& r : e->region())
        image_.Paint(p, r, gridX, gridY);
    // The image ends with the last row and column; the rest of the viewport is filled here in the
    // colour of an empty cell.
    const QRegion beyond = e->region() - QRegion(-gridX, -gridY, image_.Width(), image_.Height());
    for (const QRect& r : beyond)
        p.fillRect(r, ToQColor(reverseScreen_ ? fontColor_ : color_));
    // Remembers where this paint drew the caret, so that a later move or blink can have that place
    // repainted. It stays empty when no caret is drawn.
    caretShown_ = QRect();
    if (hasCaret_ && caretHidden_ == 0 && caretBlinkOn_) {
        caretShown_ = CaretRect();
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(caretShown_, Qt::white);
    }
}

void TCustomComTerminal::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    RecalcScrollRanges();
}

bool TCustomComTerminal::event(QEvent* e) {
    // A hidden control keeps no image; it is redrawn from the grid when shown.
    if (e->type() == QEvent::Hide) image_.Release();
    return QAbstractScrollArea::event(e);
}

// Grid cells left..right of row y changed: their pixels are drawn at the next paint, and
// the window is asked for one once the block is done.
void TCustomComTerminal::CellsChanged(int left, int right, int y) {
    // Two span lists are kept because they empty at different times: staleCells_ when the pixels
    // are drawn, unflushedCells_ when the window is asked for a paint. Several requests can pass
    // before one paint comes.
    if (!Drawing() || y < 1 || y > int(staleCells_.size())) return;
    Widen(staleCells_[size_t(y - 1)], left, right);
    Widen(unflushedCells_[size_t(y - 1)], left, right);
    if (caretHidden_ == 0) FlushDirty();
}

// Turns the collected spans into one update request and empties them. After a scroll the pixels of
// all rows have moved, so the whole viewport is requested and the single spans no longer matter.
void TCustomComTerminal::FlushDirty() {
    if (!Drawing()) return;
    QRegion region;
    for (int y = 1; y <= int(unflushedCells_.size()); ++y) {
        auto& span = unflushedCells_[size_t(y - 1)];
        if (span.first <= span.second && !viewScrolled_)
            region += QRect((span.first - viewOrigin_.X) * cellWidth_, (y - viewOrigin_.Y) * cellHeight_,
                            (span.second - span.first + 1) * cellWidth_, cellHeight_);
        span = kNoCells;
    }
    if (viewScrolled_) {
        viewScrolled_ = false;
        viewport()->update();
    } else if (!region.isEmpty()) {
        // Cells scrolled out of view need no paint now; staleCells_ still has them drawn into the
        // image at the next one.
        viewport()->update(region & viewport()->rect());
    }
}

void TCustomComTerminal::DrawCell(int c, int r, const TermCell&) {
    // The cell is the grid's (the stream stores it first); its pixels are drawn at the next paint.
    const int x = c + viewOrigin_.X - 1;
    CellsChanged(x, x, r + viewOrigin_.Y - 1);
}

void TCustomComTerminal::InvalidateCells(const TermCellRect& cells) {
    for (int y = cells.Top; y <= cells.Bottom; ++y)
        CellsChanged(cells.Left, cells.Right, y);
}

// Scrolls the image and the spans of undrawn cells together, so that a pending change stays with
// its row: one noted for row 5 belongs to row 4 after a scroll up. unflushedCells_ needs no such
// shift, as viewScrolled_ makes the next flush request the whole viewport.
void TCustomComTerminal::GridScrolled(int rows) {
    if (!Drawing() || staleCells_.empty()) return;
    const std::pair<int, int> wholeRow{1, grid_.GridColumns()};
    for (; rows < 0; ++rows) {
        image_.ScrollUp();
        std::rotate(staleCells_.begin(), staleCells_.begin() + 1, staleCells_.end());
        // The row that came in has no valid pixels yet, so all of it is drawn at the next paint.
        staleCells_.back() = wholeRow;
    }
    for (; rows > 0; --rows) {
        image_.ScrollDown();
        // Reverse iterators turn the list the other way, bringing its last entry to the front.
        std::rotate(staleCells_.rbegin(), staleCells_.rbegin() + 1, staleCells_.rend());
        staleCells_.front() = wholeRow;
    }
    viewScrolled_ = true;
    if (caretHidden_ == 0) FlushDirty();
}

void TCustomComTerminal::WipeScreen() {
    ResetScreenModel();
    image_.MarkStale();
    PlaceCaret(1, 1);
    viewport()->update();
}

// ---- caret ----

void TCustomComTerminal::PlaceCaret(int x, int y) {
    // Every placement ends the last-column state, even one that leaves the caret in the same cell.
    lastColumn_ = false;
    caretCell_.X = std::min(std::max(1, x), columns_);
    caretCell_.Y = std::min(std::max(1, y), rows_);
    if (hasCaret_) UpdateCaret();
}

QRect TCustomComTerminal::CaretRect() const {
    if (!hasCaret_) return QRect();
    const int x = (caretCell_.X - viewOrigin_.X) * cellWidth_;
    // The caret sits on the bottom edge of its cell: in row 1, with cells 16 pixels high and a
    // caret of 2, it starts at pixel 14.
    const int y = (caretCell_.Y - viewOrigin_.Y + 1) * cellHeight_ - caretSize_;
    return QRect(x, y, cellWidth_, caretSize_);
}

void TCustomComTerminal::UpdateCaret() {
    if (caretHidden_ > 0) return; // shown again, and repainted, at the end of the block
    // The caret is shown at once and its blink period starts over, so it stays visible while it
    // moves.
    caretBlinkOn_ = true;
    if (blinkTimer_->isActive()) blinkTimer_->start(); // restart the blink phase
    viewport()->update(caretShown_.united(CaretRect()));
}

void TCustomComTerminal::CreateTermCaret() {
    // A block fills the cell and an underline takes an eighth of its height, 2 pixels of 16. A
    // size of 0, as for any other style, means that no caret is created.
    caretSize_ = caret_ == tcBlock ? cellHeight_ : caret_ == tcUnderline ? cellHeight_ / 8 : 0;
    if (caretSize_ <= 0) return;
    hasCaret_ = true;
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers a full on-and-off cycle, so the timer toggles at half of it: 1000 ms
    // gives 500. With a time of 0 or less the caret does not blink.
    if (flash > 0) blinkTimer_->start(flash / 2);
}

void TCustomComTerminal::DestroyTermCaret() {
    hasCaret_ = false;
    blinkTimer_->stop();
    viewport()->update(caretShown_);
}

void TCustomComTerminal::HideTermCaret() {
    // A count, not a flag, because hiding blocks can nest; only the outermost one shows the caret
    // again.
    ++caretHidden_;
}

void TCustomComTerminal::ShowTermCaret() {
    if (caretHidden_ > 0) --caretHidden_;
    if (caretHidden_ > 0) return;
    // Cell changes collected during the block are requested now, as CellsChanged held them back
    // while the count was above zero.
    FlushDirty();
    if (hasCaret_) UpdateCaret();
}

void TCustomComTerminal::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    CreateTermCaret();
    if (hasCaret_) UpdateCaret();
}

void TCustomComTerminal::focusOutEvent(QFocusEvent* e) {
    DestroyTermCaret();
    QAbstractScrollArea::focusOutEvent(e);
}

// ---- keyboard and mouse ----

bool TCustomComTerminal::focusNextPrevChild(bool next) {
    if (wantTab_) return false; // Tab then arrives as a character
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TCustomComTerminal::keyPressEvent(QKeyEvent* e) {
    e->accept();
    // A failed write ends at the error display, never in Qt's event loop.
    Guarded([&] { HandleKey(*e); });
}

void TCustomComTerminal::HandleKey(const QKeyEvent& e) {
    // KeyDown may change this copy through OnKeyDown. That affects which cursor code is chosen,
    // but the characters below still come from the event itself.
    int key = e.key();
    KeyDown(key, e.modifiers());
    // A character outside the 8-bit range has no byte: nothing is sent for it (a stray "?"
    // at a device console would be worse). Delete has no character on the designed platform,
    // although Qt hands it over as 0x7F.
    QByteArray chars;
    if (e.key() != Qt::Key_Delete)
        for (const QChar c : e.text())
            if (c.unicode() <= 0xFF) chars += char(c.unicode());
    if (e.text().isEmpty()) {
        // Keys whose character the platform may leave out of the event's text.
        switch (e.key()) {
        case Qt::Key_Backspace: chars = "\b"; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: chars = "\r"; break;
        case Qt::Key_Escape: chars = "\x1b"; break;
        case Qt::Key_Tab: chars = "\t"; break;
        default:
            // Ctrl with a letter gives the control characters 1..26, so Ctrl+C yields 3.
            if ((e.modifiers() & Qt::ControlModifier) && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z)
                chars = QByteArray(1, char(e.key() - Qt::Key_A + 1));
        }
    }
    for (char ch : chars)
        KeyPress(ch);
}

// Handles the cursor keys, after OnKeyDown has had the chance to replace the key. Other keys do
// nothing here; their characters go through KeyPress.
void TCustomComTerminal::KeyDown(int& key, Qt::KeyboardModifiers modifiers) {
    if (OnKeyDown) OnKeyDown(this, key, int(modifiers));
    bool mapped = true;
    TEscapeCode code = ecUnknown;
    switch (key) {
    case Qt::Key_Home: code = ecCursorHome; break;
    case Qt::Key_Left: code = ecCursorLeft; break;
    case Qt::Key_Up: code = ecCursorUp; break;
    case Qt::Key_Right: code = ecCursorRight; break;
    case Qt::Key_Down: code = ecCursorDown; break;
    default: mapped = false;
    }
    if (!appCursorKeys_) {
        if (!mapped) return;
        // With akTerminal the code goes to the other side, and moves the caret here only through
        // local echo. Otherwise it is performed on this screen and nothing is sent.
        if (arrowKeys_ == akTerminal) {
            SendCode(code, nullptr);
        } else {
            CaretHidden hidden(*this);
            PerformCode(code, nullptr);
        }
        return;
    }
    // In application mode arrows are sent whatever arrowKeys_ says. Home has no application code
    // and falls to the default, which sends nothing.
    switch (code) {
    case ecCursorUp: SendCode(ecAppCursorUp, nullptr); break;
    case ecCursorDown: SendCode(ecAppCursorDown, nullptr); break;
    case ecCursorLeft: SendCode(ecAppCursorLeft, nullptr); break;
    case ecCursorRight: SendCode(ecAppCursorRight, nullptr); break;
    default: break;
    }
}

void TCustomComTerminal::KeyPress(char& ch) {
    // The handler gets the character by reference, so what it leaves there is what is sent.
    if (OnKeyPress) OnKeyPress(this, ch);
    SendChar(ch);
}

void TCustomComTerminal::mousePressEvent(QMouseEvent* e) {
    // The focus policy covers only the Tab key, so a left click sets the focus by hand, and only
    // while the terminal is a tab stop.
    if (e->button() == Qt::LeftButton && tabStop_ && isEnabled() && isVisible())
        setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(e);
}

// ---- sending ----

bool TCustomComTerminal::CanSend() const {
    return sendSink_ ? true : Connected();
}

// Callers check CanSend first: without a sink the port is used directly, and only Connected has
// made sure that there is one.
void TCustomComTerminal::Transmit(const std::string& text) {
    if (sendSink_)
        sendSink_(text);
    else
        ComPort()->SendText(text);
}

void TCustomComTerminal::SendChar(char ch) {
    if (!CanSend()) return;
    Transmit(std::string(1, ch));
    if (localEcho_) {
        CaretHidden hidden(*this);
        HandleChar(ch);
    }
    // The line feed goes through SendChar too, so it is echoed like the return. The recursion ends
    // there, since a line feed does not meet this condition.
    if (ch == '\r' && sendLF_) SendChar('\n');
}

void TCustomComTerminal::SendCode(TEscapeCode code, TParamList* params) {
    if (!CanSend() || !decoder_) return;
    // The text is sent before the echo is performed, so an echoed code that replaces the decoder
    // cannot affect it.
    Transmit(decoder_->CodeToText(code, params));
    if (localEcho_) {
        CaretHidden hidden(*this);
        PerformCode(code, params);
    }
}

// Sends like SendCode but without local echo, so an answer to the other side never acts on this
// screen.
void TCustomComTerminal::SendReply(TEscapeCode code, TParamList* params) {
    if (!CanSend() || !decoder_) return;
    Transmit(decoder_->CodeToText(code, params));
}

} // namespace cport
