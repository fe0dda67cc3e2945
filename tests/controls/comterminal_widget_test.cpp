// The terminal control as a widget, offscreen: what it draws, its caret, scroll
// bars, properties and keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <chrono>

#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeCodesVT52.h"
#include "platform/ErrorDisplay.h"
#include "support/TermHarness.h"

using namespace cport;
using cport::test::TermHarness;

namespace {

// The escape character stands alone and is joined with +, because a hex escape takes in each hex
// digit after it: "\x1bA" would be read as one value, not ESC and then A.
const std::string E = "\x1b";

// A TColor holds red in its low byte and blue in the third, the reverse of a QRgb: 0xFF0000
// becomes qRgb(0, 0, 255), which is blue.
QRgb Rgb(TColor c) {
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Grabbing makes the viewport paint, so some tests call this for the painting alone and drop the
// picture. The fixed format matters for comparing: QImage holds pictures of different formats to
// be unequal even when they look the same.
QImage Screen(TCustomComTerminal& t) {
    return t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The sum of the three channel differences, from 0 for equal colours to 765 for black against
// white. Alpha plays no part.
int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Processes events until `done` holds or five seconds pass.
template <typename F> bool WaitFor(F done) {
    // The steady clock keeps the limit at five seconds even when the system time is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met in the last round still counts. False
    // means that the time ran out, and callers that need the condition assert on the result.
    return done();
}

// ---- drawing ----

struct CellLook {
    // Column and row count from 1 at the top left of the window. They match grid cells as long as
    // the view is not scrolled.
    int x, y;
    TColor fore, back;
    bool underlined;
};

// The pixels of screen cell (c, r): the background in the corner above the glyphs, the
// glyph's strongest pixel in the foreground colour, the underline as a full row.
void ExpectCellLooks(TCustomComTerminal& t, const QImage& img, const CellLook& look) {
    // QRect's right() and bottom() are the last pixels inside the cell, hence the <= in the loops
    // below. With cells 8 pixels wide, column 2 covers x from 8 to 15.
    const QRect cell((look.x - 1) * t.CellWidth(), (look.y - 1) * t.CellHeight(), t.CellWidth(),
                     t.CellHeight());
    const QRgb back = Rgb(look.back), fore = Rgb(look.fore);
    EXPECT_EQ(img.pixel(cell.right(), cell.top()), back) << "background of cell " << look.x << "," << look.y;
    // Starting from the background, the search keeps the pixel farthest from it. A cell with no
    // glyph leaves the background itself here and so fails the check against a different
    // foreground colour.
    QRgb strongest = back;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (Distance(img.pixel(x, y), back) > Distance(strongest, back)) strongest = img.pixel(x, y);
    // The limit of 60 out of 765 leaves room for thin strokes that font smoothing keeps from
    // reaching the full colour.
    EXPECT_LE(Distance(strongest, fore), 60) << "glyph of cell " << look.x << "," << look.y;
    // An underline is a pixel row that has the exact foreground colour from edge to edge. One
    // differing pixel rules a row out, so a glyph's horizontal stroke does not count unless it
    // fills the whole cell width.
    bool fullRow = false;
    for (int y = cell.top(); y <= cell.bottom() && !fullRow; ++y) {
        bool all = true;
        for (int x = cell.left(); x <= cell.right(); ++x)
            all = all && img.pixel(x, y) == fore;
        fullRow = all;
    }
    EXPECT_EQ(fullRow, look.underlined) << "underline of cell " << look.x << "," << look.y;
}

TEST(TerminalDrawing, ColouredTextInItsCells) {
    TermHarness h;
    h.term->resize(700, 420);
    h.term->show();
    const QImage before = Screen(*h.term); // the first paint; later text is drawn cell by cell
    EXPECT_EQ(before.pixel(5, 5), Rgb(clBlack));
    // The second sequence has no leading 0, so it replaces red with green and sets a white
    // background. The later ones begin with 0, so that no colour or underline carries over into
    // the next cell.
    h.Feed(E + "[31mR" + E + "[32;47mG" + E + "[0;4mU" + E + "[0;1;44mB\r\n" + E + "[0;7mW");
    const QImage img = Screen(*h.term);
    // Colours are written with blue first, so 0x0000FF is red and 0xFF0000 is blue. The fourth
    // cell is bold with no foreground colour of its own and is expected in the alternate colour;
    // the last is inverse, so black on white.
    const CellLook looks[] = {
        {1, 1, 0x0000FF, clBlack, false}, {2, 1, 0x008000, clWhite, false},
        {3, 1, clWhite, clBlack, true},   {4, 1, TCustomComTerminal::kDefaultAltColor, 0xFF0000, false},
        {1, 2, clBlack, clWhite, false},
    };
    for (const CellLook& look : looks)
        ExpectCellLooks(*h.term, img, look);
    // Empty cells and the area beyond the grid show the control's colour.
    for (QPoint p : {QPoint(6 * h.term->CellWidth() + 3, 3), QPoint(img.width() - 2, img.height() - 2)})
        EXPECT_EQ(img.pixel(p), Rgb(clBlack));
}

TEST(TerminalDrawing, DrawnAsItArrivesEqualsRedrawnFromGrid) {
    // Each block leans on another way of changing the picture: colours, underline and tabs,
    // erasing, scrolling, wrapping, and ESC c. In the fourth, 30 line feeds start at row 20: four
    // reach row 24 and the other 26 scroll the screen.
    const std::vector<std::string> blocks = {
        "boot: " + E + "[1;32mOK" + E + "[0m\r\n",
        E + "[4munder" + E + "[24m\t" + E + "[7mrev" + E + "[27m\r\n",
        E + "[10;5H" + E + "[33;44mstatus" + E + "[0m" + E + "[2;3H" + E + "[K",
        E + "[20;1H" + std::string(30, '\n') + "after scroll\r\n",
        E + "[5;1Hxxxxxxxx" + E + "[5;4H" + E + "[J" + E + "[?7h" + std::string(100, 'w'),
        E + "[2;1H" + E + "[2K" + E + "[1;31mred" + E + "c",
    };
    // The narrow size leaves columns out of view, so drawing is also tested with the view moved
    // sideways and with text outside it.
    for (const QSize size : {QSize(700, 420), QSize(300, 200)}) {
        TermHarness live, later;
        for (TermHarness* h : {&live, &later}) {
            h->term->resize(size);
            h->term->show();
            QApplication::processEvents();
            // Three columns to the right where there is a range for it. At 700 pixels all columns
            // fit, so the bar holds the value at 0.
            h->term->horizontalScrollBar()->setValue(3);
            // Paints once before any text comes, so that the live terminal has a picture to update
            // in place.
            Screen(*h->term);
        }
        for (const std::string& b : blocks) {
            live.Feed(b);
            later.Feed(b);
            later.term->hide(); // drops its image: it is redrawn from the grid when shown
            later.term->show();
            EXPECT_EQ(Screen(*live.term), Screen(*later.term)) << "after block " << b;
        }
        // The bar counts from 0 and the view from 1: value 3 puts column 4 at the left edge, and
        // value 0 puts column 1 there. This also shows that no block moved the view.
        EXPECT_EQ(live.term->ViewOrigin().X, size.width() < 400 ? 4 : 1);
    }
}

// More character and colour pairs than the drawn cells kept for reuse: a cell whose kept
// pixels gave way to another's is drawn anew, never with the other's pixels.
TEST(TerminalDrawing, MoreCellLooksThanKeptStillDrawRight) {
    std::vector<std::string> blocks = {E + "[?7h"}; // wrapped: every pair stays on the screen a while
    for (int fore = 30; fore <= 37; ++fore) {
        std::string block;
        // Per foreground colour there are 8 backgrounds, 4 styles and 32 characters, so 1024 cells
        // or about 13 rows of 80. Over all foregrounds that makes 8192 combinations, while nearly
        // two blocks fit on the 24 rows at a time.
        for (int back = 40; back <= 47; ++back)
            for (const char* extra : {"", ";1", ";4", ";7"}) {
                // The leading 0 clears the previous style; without it bold, underline and inverse
                // would pile up and the four styles would no longer be distinct.
                block += E + "[0;" + std::to_string(fore) + ";" + std::to_string(back) + extra + "m";
                for (char ch = '!'; ch <= '~'; ch += 3)
                    block += ch;
            }
        blocks.push_back(block + E + "[0m\r\n");
    }
    TermHarness live, later;
    for (TermHarness* h : {&live, &later}) {
        // Without the tab stop the terminals take no focus. A caret would be drawn in whichever of
        // the two had the focus and make equal screens differ.
        h->term->SetTabStop(false);
        h->term->resize(700, 420);
        h->term->show();
        QApplication::processEvents();
    }
    for (const std::string& b : blocks) {
        live.Feed(b);
        Screen(*live.term); // painted between blocks, with what the cells kept then
        // This one is fed without a grab in between, so its cells are not painted block by block
        // here as the live one's are.
        later.Feed(b);
    }
    later.term->hide(); // redrawn from the grid when shown, in another order
    later.term->show();
    EXPECT_EQ(Screen(*live.term), Screen(*later.term));
}

// Random device output, the fuller VT100 on (scrolling regions, reverse screen, line
// drawing): after every block, what was drawn as it came equals a redraw from the grid.
TEST(TerminalDrawing, RandomStreamsDrawAsRedrawn) {
    // Modes come with the piece that ends them, such as the region and ESC [ r, or reverse screen
    // on and off, so a run passes in and out of them. The 90 characters are longer than a row of
    // 80 and behave differently with wrapping on and off.
    const std::vector<std::string> pieces = {"text ",
                                             "a longer line of text ",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             "\t",
                                             "\b",
                                             E + "[K",
                                             E + "[1K",
                                             E + "[J",
                                             E + "[2J",
                                             E + "[1;31m",
                                             E + "[0m",
                                             E + "[7m",
                                             E + "[4m",
                                             E + "[1m",
                                             E + "[32;44m",
                                             E + "[H",
                                             E + "[12;40H",
                                             E + "[24;79H",
                                             E + "[5;15r",
                                             E + "[r",
                                             E + "M",
                                             E + "D",
                                             E + "[?5h",
                                             E + "[?5l",
                                             E + "(0lqqk",
                                             E + "(B",
                                             E + "[?7h",
                                             E + "[?7l",
                                             E + "7",
                                             E + "8",
                                             E + "[3A",
                                             E + "[10C",
                                             std::string(90, 'w'),
                                             "\x0e",
                                             "\x0f"};
    // A fixed seed gives the same streams in every run of the test, so a reported run and block
    // can be played again. It must not be 0, because the shifts and XORs below would then give 0
    // for ever.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // The generator is not reseeded here, so the four runs get different streams, each starting on
    // fresh terminals.
    for (int run = 0; run < 4; ++run) {
        TermHarness live, later;
        for (TermHarness* h : {&live, &later}) {
            h->term->SetFullVT100(true);
            h->term->SetTabStop(false);
            h->term->resize(700, 420);
            h->term->show();
            QApplication::processEvents();
        }
        // Both terminals keep their state from block to block: a region or reverse screen set in
        // one block still governs the drawing of the next.
        for (int block = 0; block < 30; ++block) {
            // Built once and fed to both. Drawing the pieces separately for each terminal would
            // advance the generator and give them different streams.
            std::string b;
            // From 1 to 60 pieces, so a block is never empty.
            for (int n = 1 + int(next() % 60); n > 0; --n)
                b += pieces[next() % pieces.size()];
            live.Feed(b);
            later.Feed(b);
            later.term->hide(); // drops its image: it is redrawn from the grid when shown
            later.term->show();
            // Stops at the first difference, since a wrong pixel may stay on the screen and fail
            // the blocks after it too.
            ASSERT_EQ(Screen(*live.term), Screen(*later.term)) << "run " << run << ", block " << block;
        }
    }
}

// Received blocks are where drawing is flushed: a stream split anywhere, with the window
// painted between the two blocks, ends on the screen that a redraw from the grid shows.
TEST(TerminalDrawing, SameScreenWhereverTwoBlocksMeet) {
    // Mixes text with moves, erasing, wrapping, scrolling at the bottom, and saving and restoring
    // the caret, so that cuts fall both between these steps and in the middle of their sequences.
    const std::string stream = "log line\r\n" + E + "[1;32mOK" + E + "[0m\t" + E + "[4mu" + E + "[24m\r\n" +
                               E + "[2;5H" + E + "[K" + E + "[?7h" + std::string(85, 'w') + E + "[3A" + E +
                               "[s" + E + "[20;1H\n\n\n\n\n\n" + E + "[u" + E + "[J" + E + "[23;75H" + E +
                               "[41m" + "edge!" + "\r\n" + E + "[0;7mrow" + "\b\bX" + E + "[0;31;44mZ";
    auto shown = [](TermHarness& h) {
        h.term->SetTabStop(false); // no focus, so no caret in the pictures
        h.term->resize(700, 420);
        h.term->show();
        QApplication::processEvents();
    };
    // The reference gets the stream in one block and is then redrawn from its grid, so its picture
    // does not depend on how text is drawn on arrival.
    TermHarness whole;
    shown(whole);
    whole.Feed(stream);
    whole.term->hide(); // drops its image: redrawn from the grid when shown
    whole.term->show();
    const QImage expected = Screen(*whole.term);
    // From 1 to one less than the length, so neither block is empty. A cut inside a sequence, say
    // between ESC and [, needs the decoder to keep the begun sequence until the next block.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        TermHarness h;
        shown(h);
        h.Feed(stream.substr(0, cut));
        // The paint between the blocks is the point of the test: the second block then has to
        // change a picture that already shows the first.
        Screen(*h.term);
        h.Feed(stream.substr(cut));
        const QImage got = Screen(*h.term);
        ASSERT_EQ(got, expected) << "split at " << cut;
        // Rows and caret are compared as well, because the pictures hold no caret and cannot show
        // it in the wrong place.
        ASSERT_EQ(h.Rows(24), whole.Rows(24)) << "split at " << cut;
        ASSERT_EQ(h.term->CaretCell(), whole.term->CaretCell()) << "split at " << cut;
    }
}

TEST(TerminalDrawing, VerticalScrollShowsLaterRows) {
    TermHarness h;
    h.term->resize(300, 200);
    h.term->show();
    QApplication::processEvents();
    // The red background makes the cell easy to find by one pixel, whatever the glyph looks like.
    // At 200 pixels high the window cannot show row 24 without scrolling.
    h.Feed(E + "[24;1H" + E + "[41mX");
    QScrollBar* bar = h.term->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The bar's value is the number of rows hidden above, so the first visible row is one more.
    EXPECT_EQ(h.term->ViewOrigin().Y, bar->maximum() + 1);
    const QImage img = Screen(*h.term);
    // If the view starts at row 13, for instance, grid row 24 is drawn at screen row 11.
    const int row = 24 - h.term->ViewOrigin().Y; // screen row of grid row 24, from 0
    // The top right pixel of the cell lies clear of the glyph, so it shows the background.
    EXPECT_EQ(img.pixel(h.term->CellWidth() - 1, row * h.term->CellHeight()), Rgb(0x0000FF));
}

// ---- caret ----

TEST(TerminalCaret, CreatedOnFocusDrawnInvertedAndDestroyedOnBlur) {
    QWidget window;
    // The layout and both widgets have the window as their parent, which deletes them. The line
    // edit is there to take the focus away from the terminal.
    auto* layout = new QVBoxLayout(&window);
    auto* term = new TComTerminal(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(term);
    layout->addWidget(other);
    window.resize(700, 500);
    window.show();
    window.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the checks below would
    // mean nothing without this.
    ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));
    term->SetSendSink([](const std::string&) {});

    struct Shape {
        TTermCaret caret;
        // A block is as high as the cell and an underline an eighth of it, rounded down: a cell 17
        // pixels high gives 2. Size 0 stands for no caret at all.
        int size;
    } shapes[] = {{tcBlock, term->CellHeight()}, {tcUnderline, term->CellHeight() / 8}, {tcNone, 0}};
    for (const Shape& s : shapes) {
        term->SetCaret(s.caret);
        term->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitFor([&] { return term->hasFocus(); }));
        EXPECT_EQ(term->HasCaret(), s.size > 0);
        if (s.size > 0) {
            EXPECT_EQ(term->CaretSize(), s.size);
        }
        // Taking the focus away destroys the caret and also sets up the next round, which can then
        // see it created anew in its own shape.
        other->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitFor([&] { return other->hasFocus(); }));
        EXPECT_FALSE(term->HasCaret());
    }

    term->SetCaret(tcBlock);
    term->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return term->hasFocus(); }));
    // The bytes go in through the port link, as received data does. The sequence is 6 bytes long
    // and puts the caret in row 3, column 5.
    term->PortLink().OnLinkRxData(nullptr, "\x1b[3;5H", 6);
    const QImage img = Screen(*term);
    // Column 5 starts after four cells and row 3 after two; the extra pixel moves the point inside
    // the caret.
    const QPoint inCaret(4 * term->CellWidth() + 1, 2 * term->CellHeight() + 1);
    EXPECT_EQ(img.pixel(inCaret), qRgb(255, 255, 255)); // an empty black cell, inverted
    // The cell to the right stays black, so the inversion is no wider than the caret.
    EXPECT_EQ(img.pixel(inCaret + QPoint(term->CellWidth(), 0)), qRgb(0, 0, 0));

    // Switching the caret shape while focused re-creates it.
    term->SetCaret(tcUnderline);
    EXPECT_EQ(term->CaretSize(), term->CellHeight() / 8);
}

// ---- scroll bars and the view ----

TEST(TerminalScrolling, PageStepAndHiddenBar) {
    TComTerminal term;
    // The room a scroll bar takes depends on the style, so it is asked for instead of assumed. The
    // sizes below then give exact numbers of columns and rows.
    const int extent = term.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &term);
    const int frame = 2 * term.frameWidth();
    // 60 columns wide, just tall enough for every row above the horizontal bar.
    term.resize(60 * term.CellWidth() + frame, 24 * term.CellHeight() + frame + extent);
    term.show();
    QApplication::processEvents();
    QScrollBar* h = term.horizontalScrollBar();
    QScrollBar* v = term.verticalScrollBar();
    // 80 columns less the 60 in view leaves 20 to scroll. The added bar height keeps all 24 rows
    // visible, so the vertical range is 0.
    EXPECT_EQ(h->maximum(), 20);
    EXPECT_EQ(h->pageStep(), 60);
    EXPECT_EQ(v->maximum(), 0);
    EXPECT_EQ(term.ViewOrigin(), (TTermPoint{1, 1}));
    // A page is 60 columns, but the bar stops at its maximum of 20, so the view starts at column
    // 21. The single step back then gives column 20.
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(term.ViewOrigin(), (TTermPoint{21, 1}));
    h->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(term.ViewOrigin(), (TTermPoint{20, 1}));
    // Wide enough for every column: no horizontal range, the view returns to column 1.
    term.resize(80 * term.CellWidth() + frame, 24 * term.CellHeight() + frame);
    EXPECT_EQ(h->maximum(), 0);
    EXPECT_EQ(term.ViewOrigin(), (TTermPoint{1, 1}));
}

// Dragging the thumb moves the view while it is dragged only with SmoothScroll; without,
// the view follows when the thumb is released.
TEST(TerminalScrolling, ThumbDragMovesTheViewOnlyWithSmoothScroll) {
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        TComTerminal term;
        term.SetSmoothScroll(smooth);
        term.resize(300, 200);
        term.show();
        QApplication::processEvents();
        for (QScrollBar* bar : {term.verticalScrollBar(), term.horizontalScrollBar()}) {
            const bool vertical = bar == term.verticalScrollBar();
            auto origin = [&] { return vertical ? term.ViewOrigin().Y : term.ViewOrigin().X; };
            // Position 3 must lie within the range; a shorter bar would hold the thumb back and
            // the expected origin of 4 could not be reached.
            ASSERT_GE(bar->maximum(), 3);
            // Marks the thumb as held before it is moved, so that the new position counts as a
            // drag and not as a finished move.
            bar->setSliderDown(true);
            bar->setSliderPosition(3);
            EXPECT_EQ(origin(), smooth ? 4 : 1);
            bar->setSliderDown(false); // released
            EXPECT_EQ(origin(), 4);
        }
    }
}

TEST(TerminalScrolling, ScrollBarsSetting) {
    TComTerminal term;
    term.resize(200, 100);
    term.show();
    term.SetScrollBars(ssVertical);
    EXPECT_EQ(term.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The window is far too narrow for 80 columns, yet there is no range: a direction without a
    // bar cannot be scrolled.
    EXPECT_EQ(term.horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(term.verticalScrollBar()->maximum(), 0);
    term.SetScrollBars(ssNone);
    EXPECT_EQ(term.verticalScrollBar()->maximum(), 0);
}

// ---- properties ----

TEST(TerminalProperties, SizeClamped) {
    // One number is set for both, but the limits differ: columns stay within 2 to 256 and rows
    // within 2 to 100. So 150 is kept for the columns and cut to 100 for the rows.
    struct {
        int set, columns, rows;
    } cases[] = {{1, 2, 2}, {0, 2, 2}, {300, 256, 100}, {150, 150, 100}, {-5, 2, 2}, {40, 40, 40}};
    for (const auto& c : cases) {
        TComTerminal term;
        term.SetColumns(c.set);
        term.SetRows(c.set);
        EXPECT_EQ(term.Columns(), c.columns) << c.set;
        EXPECT_EQ(term.Rows(), c.rows) << c.set;
        EXPECT_EQ(term.Grid().GridColumns(), c.columns);
        EXPECT_EQ(term.Grid().GridRows(), c.rows);
    }
}

TEST(TerminalProperties, ColumnsChangeEmptiesScreenAndClampsCaret) {
    TermHarness h;
    // Clears all tab stops and writes in column 70, which leaves the caret in column 71, beyond
    // the new width.
    h.Feed(E + "[3g" + E + "[5;70HX");
    h.term->SetColumns(40);
    EXPECT_EQ(h.Row(5), "");
    EXPECT_EQ(h.term->CaretCell(), (TTermPoint{40, 5}));
    EXPECT_EQ(h.term->Grid().NextTabStop(2), 9); // default stops back
    h.term->SetColumns(40);                      // unchanged: nothing happens
    h.Feed("Y");
    h.term->SetColumns(40);
    // The Y went into column 40, where the caret had been held, and is still there: setting the
    // same width again did not empty the screen.
    EXPECT_EQ(h.Row(5), std::string(39, ' ') + "Y");
}

TEST(TerminalProperties, LoadingDefersGridAndDecoder) {
    TComTerminal term; // made in code: ready before Loaded
    EXPECT_EQ(term.Grid().GridColumns(), 80);
    ASSERT_NE(term.Decoder(), nullptr);
    // From here until Loaded, new property values are kept but not acted on: the grid stays at 80
    // columns and the decoder stays the VT100 one. Loaded then applies both at once.
    term.BeginLoading();
    term.SetColumns(132);
    term.SetEmulation(teVT52);
    EXPECT_EQ(term.Grid().GridColumns(), 80);
    EXPECT_NE(dynamic_cast<TEscapeCodesVT100*>(term.Decoder()), nullptr);
    term.Loaded();
    EXPECT_EQ(term.Grid().GridColumns(), 132);
    EXPECT_NE(dynamic_cast<TEscapeCodesVT52*>(term.Decoder()), nullptr);
    // No emulation means no decoder object, so code that uses Decoder() must expect null.
    term.SetEmulation(teNone);
    EXPECT_EQ(term.Decoder(), nullptr);
}

TEST(TerminalProperties, FontFallsBackToFixedPitchWithoutUnderline) {
    TComTerminal term;
    EXPECT_TRUE(QFontInfo(term.TermFont()).fixedPitch());
    QFont proportional("Liberation Sans");
    proportional.setPixelSize(20);
    proportional.setUnderline(true);
    // If the font is not installed, the system may put a fixed pitch one in its place. The
    // fallback would then not be tried, so the test stops here.
    ASSERT_FALSE(QFontInfo(proportional).fixedPitch());
    term.SetFontColor(0x00FF00);
    term.SetTermFont(proportional);
    // The name is the one asked for; QFontInfo below tells about the font really found for it,
    // which is what the cells depend on.
    EXPECT_EQ(term.TermFont().family(), "Fixedsys");
    EXPECT_TRUE(QFontInfo(term.TermFont()).fixedPitch());
    EXPECT_FALSE(term.TermFont().underline());
    EXPECT_EQ(term.TermFont().pixelSize(), 20);
    // The colour was set before the font and has to outlive the change of font, both as the
    // property and in the attributes for new text.
    EXPECT_EQ(term.FontColor(), 0x00FF00u);
    EXPECT_EQ(term.Attributes().ForeColor, 0x00FF00u);
    EXPECT_EQ(term.CellHeight(), QFontMetrics(term.TermFont()).height());
}

TEST(TerminalProperties, CourierNewCells) {
    TComTerminal term;
    QFont courier("Courier New");
    courier.setPixelSize(13);
    term.SetTermFont(courier);
    EXPECT_EQ(term.CellWidth(), QFontMetrics(courier).horizontalAdvance('M'));
    EXPECT_EQ(term.CellHeight(), QFontMetrics(courier).height());
    term.SetAutoSize(true);
    // With automatic size the control fits its 80 by 24 cells and the frame on both sides, with no
    // room added for scroll bars.
    EXPECT_EQ(term.width(), 80 * term.CellWidth() + 2 * term.frameWidth());
    EXPECT_EQ(term.height(), 24 * term.CellHeight() + 2 * term.frameWidth());
}

TEST(TerminalProperties, ConnectedWithoutPort) {
    TComTerminal term;
    EXPECT_FALSE(term.Connected());
    term.SetConnected(true);
    // Without a port the request has no effect, and no error is thrown.
    EXPECT_FALSE(term.Connected());
}

// ---- keyboard ----

void Press(QWidget* w, int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Delivered to the widget at once, whether or not it has the focus, so most keyboard tests
    // need no active window. Text left empty imitates keys that carry no character.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
}

struct KeyCase {
    const char* name;
    std::string before; // received first
    TArrowKeys arrows;
    int key;
    std::string sent;
    // Where the caret must be after the key. With nothing moving locally it is where the received
    // text left it.
    TTermPoint caret;
    TTermEmulation emulation = teVT100orANSI;
};

// After ESC [ ? 1 h the arrow keys send the ESC O forms even with akWindows, and Home sends
// nothing. Without it, akWindows moves the caret locally and sends nothing, while akTerminal sends
// the code and leaves the caret alone.
const std::vector<KeyCase> kKeyCases = {
    {"TerminalUp", E + "[5;5H", akTerminal, Qt::Key_Up, E + "[A", {5, 5}},
    {"TerminalDown", E + "[5;5H", akTerminal, Qt::Key_Down, E + "[B", {5, 5}},
    {"TerminalLeft", E + "[5;5H", akTerminal, Qt::Key_Left, E + "[D", {5, 5}},
    {"TerminalRight", E + "[5;5H", akTerminal, Qt::Key_Right, E + "[C", {5, 5}},
    {"TerminalHome", E + "[5;5H", akTerminal, Qt::Key_Home, E + "[H", {5, 5}},
    {"WindowsUpMovesLocally", E + "[5;5H", akWindows, Qt::Key_Up, "", {5, 4}},
    {"WindowsRight", E + "[5;5H", akWindows, Qt::Key_Right, "", {6, 5}},
    {"WindowsHome", E + "[5;5H", akWindows, Qt::Key_Home, "", {1, 1}},
    {"AppUp", E + "[?1h", akTerminal, Qt::Key_Up, E + "OA", {1, 1}},
    {"AppUpWindows", E + "[?1h", akWindows, Qt::Key_Up, E + "OA", {1, 1}},
    {"AppDown", E + "[?1h", akWindows, Qt::Key_Down, E + "OB", {1, 1}},
    {"AppLeft", E + "[?1h", akTerminal, Qt::Key_Left, E + "OD", {1, 1}},
    {"AppRight", E + "[?1h", akTerminal, Qt::Key_Right, E + "OC", {1, 1}},
    {"AppHomeNothing", E + "[?1h" + E + "[5;5H", akTerminal, Qt::Key_Home, "", {5, 5}},
    {"AppModeOffAgain", E + "[?1h" + E + "[?1l", akTerminal, Qt::Key_Up, E + "[A", {1, 1}},
    {"Vt52Up", "", akTerminal, Qt::Key_Up, E + "A", {1, 1}, teVT52},
    {"NoDecoderSendsNoCodes", "", akTerminal, Qt::Key_Up, "", {1, 1}, teNone},
    {"OtherKeysSendNothing", "", akTerminal, Qt::Key_F1, "", {1, 1}},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, CursorKeys) {
    const KeyCase& c = GetParam();
    TermHarness h;
    // The emulation is chosen before anything is fed, so the case's received text goes through the
    // decoder that the key is tested with.
    h.term->SetEmulation(c.emulation);
    h.term->SetArrowKeys(c.arrows);
    h.Feed(c.before);
    Press(h.term.get(), c.key);
    EXPECT_EQ(h.Sent, c.sent);
    EXPECT_EQ(h.term->CaretCell(), c.caret);
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The caret starts in row 3, column 4. Without echo it stays there; an echoed CR takes it to
// column 1, and an echoed CR and LF to column 1 of row 4. The echo is the text sent, the added LF
// included.
TEST(TerminalKeyboard, EnterWithSendLFAndLocalEcho) {
    struct {
        bool sendLF, echo;
        std::string sent;
        TTermPoint caret;
    } cases[] = {{false, false, "\r", {4, 3}},
                 {true, false, "\r\n", {4, 3}},
                 {false, true, "\r", {1, 3}},
                 {true, true, "\r\n", {1, 4}}};
    for (const auto& c : cases) {
        TermHarness h;
        h.term->SetSendLF(c.sendLF);
        h.term->SetLocalEcho(c.echo);
        h.Feed(E + "[3;4H");
        std::string echoed;
        h.term->OnChar = [&](TComponent*, char ch) { echoed += ch; };
        Press(h.term.get(), Qt::Key_Return, "\r");
        EXPECT_EQ(h.Sent, c.sent);
        EXPECT_EQ(h.term->CaretCell(), c.caret);
        EXPECT_EQ(echoed, c.echo ? c.sent : "");
    }
}

TEST(TerminalKeyboard, TypedCharactersAndEcho) {
    TermHarness h;
    h.term->SetLocalEcho(true);
    Press(h.term.get(), Qt::Key_A, "a");
    // Sent without text on purpose: the key alone must produce the backspace character.
    Press(h.term.get(), Qt::Key_Backspace);
    Press(h.term.get(), Qt::Key_C, "\x03", Qt::ControlModifier);
    Press(h.term.get(), Qt::Key_E, QString(QChar(0xE9)));
    // Each character goes out as one byte, so U+00E9 is the byte 0xE9 and not its two UTF-8 bytes.
    EXPECT_EQ(h.Sent, "a\b\x03\xE9");
    EXPECT_EQ(h.Row(1), "\xE9"); // backspace stepped back, so the last character overwrote "a"
    // Cursor keys echo as performed codes.
    Press(h.term.get(), Qt::Key_Left);
    // The last character left the caret in column 2, and the echoed cursor-left code takes it back
    // to column 1.
    EXPECT_EQ(h.term->CaretCell(), (TTermPoint{1, 1}));
}

// A key whose character has no byte, and Delete (no character on the designed platform,
// 0x7F from Qt), send nothing at all; a stray "?" would reach the device's console.
TEST(TerminalKeyboard, KeysWithoutAByteSendNothing) {
    TermHarness h;
    // With echo on, a replacement character would show up in the row as well as in the sent text.
    h.term->SetLocalEcho(true);
    Press(h.term.get(), Qt::Key_unknown, QString(QChar(0x20AC)));                // the euro sign
    Press(h.term.get(), Qt::Key_unknown, QString::fromUtf8("\xED\x95\x9C"));     // a Hangul syllable
    Press(h.term.get(), Qt::Key_unknown, QString::fromUtf8("\xF0\x9F\x98\x80")); // beyond 16 bits
    Press(h.term.get(), Qt::Key_Delete, QString(QChar(0x7F)));
    EXPECT_EQ(h.Sent, "");
    EXPECT_EQ(h.Row(1), "");
    Press(h.term.get(), Qt::Key_Udiaeresis, QString(QChar(0xFC))); // still 8 bits
    EXPECT_EQ(h.Sent, "\xFC");
}

TEST(TerminalKeyboard, HandlersMayChangeKeys) {
    TermHarness h;
    h.term->OnKeyPress = [](TComponent*, char& ch) { ch = 0; };
    h.term->OnKeyDown = [](TComponent*, int& key, int) {
        if (key == Qt::Key_Up) key = 0;
    };
    Press(h.term.get(), Qt::Key_X, "x");
    Press(h.term.get(), Qt::Key_Up);
    // A character set to 0 is still sent, as a zero byte, while a key set to 0 sends nothing. The
    // string is built by length because the literal "\0" would make an empty one.
    EXPECT_EQ(h.Sent, std::string(1, '\0'));
}

TEST(TerminalKeyboard, NothingSentOrEchoedWithoutPort) {
    TermHarness h;
    // Takes away the harness's sink. Local echo is on, yet nothing appears: what cannot be sent is
    // not echoed either.
    h.term->SetSendSink(nullptr);
    h.term->SetLocalEcho(true);
    Press(h.term.get(), Qt::Key_A, "a");
    Press(h.term.get(), Qt::Key_Up);
    EXPECT_EQ(h.Row(1), "");
    EXPECT_EQ(h.term->CaretCell(), (TTermPoint{1, 1}));
}

TEST(TerminalKeyboard, FailedWriteGoesToTheErrorDisplay) {
    TermHarness h;
    h.term->SetLocalEcho(true);
    h.term->SetSendSink([](const std::string&) { throw std::runtime_error("WriteFile function failed"); });
    std::vector<std::string> shown;
    // The display is shared by the whole program and this one refers to a local list, so the
    // previous one is put back before the checks and before that list goes away.
    const ErrorDisplay previous =
        SetErrorDisplay([&](const std::string& message) { shown.push_back(message); });
    Press(h.term.get(), Qt::Key_A, "a");
    SetErrorDisplay(previous);
    EXPECT_EQ(shown, std::vector<std::string>{"WriteFile function failed"});
    EXPECT_EQ(h.Row(1), ""); // nothing echoed for a character that did not go out
}

TEST(TerminalKeyboard, TabOnlyWithWantTab) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* term = new TComTerminal(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(term);
    layout->addWidget(other);
    std::string sent;
    term->SetSendSink([&](const std::string& text) { sent += text; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));

    term->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return term->hasFocus(); }));
    // Without WantTab the key does its usual work and moves the focus to the next widget, and the
    // device gets nothing.
    Press(term, Qt::Key_Tab, "\t");
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(sent, "");

    term->SetWantTab(true);
    // The first Tab moved the focus to the line edit, so the terminal needs it back before the
    // second try.
    term->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return term->hasFocus(); }));
    Press(term, Qt::Key_Tab, "\t");
    EXPECT_TRUE(term->hasFocus());
    EXPECT_EQ(sent, "\t");
}

TEST(TerminalMouse, ClickTakesFocusOnlyWithTabStop) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* term = new TComTerminal(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(term);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));
    auto click = [&] {
        // The focus starts elsewhere each time, so if the terminal has it afterwards, the click
        // gave it.
        other->setFocus(Qt::OtherFocusReason);
        WaitFor([&] { return other->hasFocus(); });
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                          term->viewport()->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Mouse events of a scroll area arrive at its viewport, so the press is sent there and not
        // to the terminal itself.
        QApplication::sendEvent(term->viewport(), &press);
        QApplication::processEvents();
    };
    term->SetTabStop(false);
    click();
    EXPECT_FALSE(term->hasFocus());
    term->SetTabStop(true);
    click();
    EXPECT_TRUE(term->hasFocus());
}

} // namespace
