// The fuller VT100 against the designed terminal: each screen is a byte stream played into
// a terminal in both modes, with the rows, caret and answers each must end with. The
// screens follow what a VT100 test program's cursor-movement, screen-feature,
// character-set and VT52 pages send.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <string>
#include <vector>

#include "controls/ComTerminalJson.h"
#include "support/TermHarness.h"

using namespace cport;
using cport::test::TermHarness;

namespace {

const std::string E = "\x1b";

// The special graphics set's characters as the cells hold them (0x60..0x7E as 1..31).
std::string Dec(std::string text) {
    for (char& c : text)
        if (c >= 0x60 && c <= 0x7E) c = char(c - 0x5F);
    return text;
}

struct ScreenCase {
    const char* name;
    int cols, rows;
    std::string stream;
    std::vector<std::string> designed; // every row, trailing spaces cut
    TTermPoint designedCaret;
    std::string designedSent;
    std::vector<std::string> full;
    TTermPoint fullCaret;
    std::string fullSent;
};

const std::vector<ScreenCase> kScreens = {
    // Cursor movements: a frame of E's left by erasing around it, to and from the caret.
    {"FrameOfEsByErasing",
     12,
     6,
     E + "#8" + E + "[2;3H" + E + "[1J" + E + "[5;10H" + E + "[J" + E + "[2;10H" + E + "[K" + E + "[3;3H" +
         E + "[1K" + E + "[3;10H" + E + "[K" + E + "[4;3H" + E + "[1K" + E + "[4;10H" + E + "[K" + E +
         "[5;3H" + E + "[1K",
     {"EEEEEEEEEEEE", "EEEEEEEEE", "EEEEEEEEE", "EEEEEEEEE", "EEEEEEEEE", ""},
     {3, 5},
     "",
     {"", "   EEEEEE", "   EEEEEE", "   EEEEEE", "   EEEEEE", ""},
     {3, 5},
     ""},
    {"EraseToCaret",
     10,
     3,
     E + "#8" + E + "[2;5H" + E + "[1J",
     {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"},
     {5, 2},
     "",
     {"", "     EEEEE", "EEEEEEEEEE"},
     {5, 2},
     ""},
    // Index scrolls at the bottom, reverse index at the top, next line is CR and index.
    {"IndexReverseIndexNextLine",
     10,
     3,
     "1\r\n2\r\n3" + E + "DX" + E + "M" + E + "M" + E + "MY" + E + "EZ",
     {"1", "2", "3XYZ"},
     {5, 3},
     "",
     {"  Y", "Z", "3"},
     {2, 2},
     ""},
    // Screen features: a scrolling region scrolls only its rows; ESC [ r gives the screen back.
    {"ScrollingRegion",
     10,
     6,
     "A\r\nB\r\nC\r\nD\r\nE\r\nF" + E + "[2;4r" + E + "[4;1H\n\nx" + E + "M" + E + "M" + E + "My" + E + "[rz",
     {"A", "B", "C", "D", "E", "xyz"},
     {4, 6},
     "",
     {"z", " y", "D", "", "E", "F"},
     {2, 1},
     ""},
    // Regions of one row, upside down or beyond the screen are refused: the whole screen scrolls.
    {"RegionRefused",
     10,
     3,
     "A" + E + "[2;2r" + E + "[3;1r" + E + "[1;9r" + "\n\n\nB",
     {"", "", " B"},
     {3, 3},
     "",
     {"", "", " B"},
     {3, 3},
     ""},
    // Origin mode: addresses count from the region's top and stay inside it, as the report does.
    {"OriginMode",
     10,
     6,
     E + "[3;5r" + E + "[?6h" + E + "[1;1Ha" + E + "[9;1Hb" + E + "[6n" + E + "[?6lc",
     {"a", "", "", "", "", "bc"},
     {3, 6},
     E + "[6;2R",
     {"c", "", "a", "", "b", ""},
     {2, 1},
     E + "[3;2R"},
    {"CursorUpDownStopAtTheRegion",
     10,
     6,
     E + "[2;4r" + E + "[3;1H" + E + "[5Au" + E + "[9Bd",
     {"u", "", "", "", "", " d"},
     {3, 6},
     "",
     {"", "u", "", " d", "", ""},
     {3, 4},
     ""},
    // Wrapping is on in the fuller mode: a long line goes on in the next row.
    {"LongLineWraps", 10, 3, "0123456789abc", {"012345678c"}, {10, 1}, "", {"0123456789", "abc"}, {4, 2}, ""},
    // Character sets: the special graphics set draws a box; SO and SI switch to G1 and back.
    {"GraphicsBox",
     10,
     3,
     E + "(0lqk\r\nx x\r\nmqj" + E + "(Ba",
     {"lqk", "x x", "mqja"},
     {5, 3},
     "",
     {Dec("lqk"), Dec("x x"), Dec("mqj") + "a"},
     {5, 3},
     ""},
    {"ShiftOutShiftIn",
     10,
     3,
     E + ")0a\x0eq`~_\x0f"
         "a",
     {"aq`~_a"},
     {7, 1},
     "",
     {"a" + Dec("q`~") + " a"},
     {7, 1},
     ""},
    {"UnitedKingdomPound",
     10,
     3,
     E + "(A#1" + E + "(B#",
     {"#1#"},
     {4, 1},
     "",
     {"\xA3"
      "1#"},
     {4, 1},
     ""},
    {"SaveRestoreKeepsCharacterSets",
     10,
     3,
     E + "(0" + E + "7" + E + "(Bq" + E + "8q",
     {"q"},
     {2, 1},
     "",
     {Dec("q")},
     {2, 1},
     ""},
    // VT52 mode and back: ESC < returns to VT100.
    {"Vt52ModeAndBack",
     10,
     6,
     E + "[?2l" + E + "Y%)X" + E + "<" + E + "[2;2HY",
     {"%)X", " Y", "", "", "", ""},
     {3, 2},
     "",
     {"", " Y", "", "", "", "         X"},
     {3, 2},
     ""},
    {"Vt52Identify",
     10,
     3,
     E + "[?2l" + E + "Z" + E + "<" + E + "Z",
     {"", "", ""},
     {1, 1},
     "",
     {"", "", ""},
     {1, 1},
     E + "/Z" + E + "[?1;2c"},
    // Reports: identify and the terminal parameters.
    {"TerminalParameters",
     10,
     3,
     E + "[x" + E + "[1x" + E + "[0x" + E + "[2x",
     {"", "", ""},
     {1, 1},
     "",
     {"", "", ""},
     {1, 1},
     E + "[2;1;1;128;128;1;0x" + E + "[3;1;1;128;128;1;0x" + E + "[2;1;1;128;128;1;0x"},
    // A control character inside a sequence acts where it stands.
    {"ControlInsideSequence", 10, 3, "ab" + E + "[2\rCx", {"ab x"}, {5, 1}, "", {"abx"}, {4, 1}, ""},
    {"CancelEndsSequence",
     10,
     3,
     "a" + E +
         "[3\x18"
         "b",
     {"a"},
     {2, 1},
     "",
     {"ab"},
     {3, 1},
     ""},
    // A vertical tab is a line feed on a VT100; a column switch takes the caret home.
    {"VerticalTabIsALineFeed", 10, 3, "a\vb", {"ab"}, {3, 1}, "", {"a", " b"}, {3, 2}, ""},
    {"ColumnSwitchHomesTheCaret",
     10,
     6,
     E + "[5;5H" + E + "[?3hx",
     {"", "", "", "", "    x"},
     {6, 5},
     "",
     {"x"},
     {2, 1},
     ""},
    // What stays designed in both: tabs, ESC c (attributes only), the xterm-style reset.
    {"DesignedInBoth",
     10,
     3,
     "\tT" + E + "cR" + E + "(B" + E + "[mS",
     {"        TS", "", ""},
     {10, 1},
     "",
     {"        TR", "S", ""},
     {2, 2},
     ""},
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

void Prepare(TermHarness& h, const ScreenCase& c, bool full) {
    h.term->SetColumns(c.cols);
    h.term->SetRows(c.rows);
    h.term->SetFullVT100(full);
}

void Check(const ScreenCase& c, bool full) {
    TermHarness h;
    Prepare(h, c, full);
    h.Feed(c.stream);
    std::vector<std::string> rows = full ? c.full : c.designed;
    rows.resize(size_t(c.rows)); // rows left out are empty
    EXPECT_EQ(h.Rows(c.rows), rows);
    EXPECT_EQ(h.term->CaretCell(), full ? c.fullCaret : c.designedCaret)
        << "caret at " << h.term->CaretCell().X << "," << h.term->CaretCell().Y;
    EXPECT_EQ(h.Sent, full ? c.fullSent : c.designedSent);
}

class Screens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(Screens, Designed) {
    Check(GetParam(), false);
}

TEST_P(Screens, FullVT100) {
    Check(GetParam(), true);
}

// Wherever two received blocks meet, the fuller VT100 ends on the same screen.
TEST_P(Screens, FullVT100WhereverBlocksMeet) {
    const ScreenCase& c = GetParam();
    for (size_t cut = 1; cut < c.stream.size(); ++cut) {
        TermHarness h;
        Prepare(h, c, true);
        h.Feed(std::vector<std::string>{c.stream.substr(0, cut), c.stream.substr(cut)});
        std::vector<std::string> rows = c.full;
        rows.resize(size_t(c.rows));
        ASSERT_EQ(h.Rows(c.rows), rows) << "split at " << cut;
        ASSERT_EQ(h.term->CaretCell(), c.fullCaret) << "split at " << cut;
        ASSERT_EQ(h.Sent, c.fullSent) << "split at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, Screens, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FullVT100, OffByDefaultAndWrapFollowsIt) {
    TermHarness h;
    EXPECT_FALSE(h.term->FullVT100());
    EXPECT_FALSE(h.term->WrapLines());
    h.term->SetFullVT100(true);
    EXPECT_TRUE(h.term->WrapLines());
    h.term->SetWrapLines(false); // the operator's choice holds inside the mode
    h.Feed(std::string(81, 'a'));
    EXPECT_EQ(h.Row(2), "");
    h.term->SetFullVT100(false);
    EXPECT_FALSE(h.term->WrapLines()); // back to its value from before the mode
    h.term->SetWrapLines(true);
    h.term->SetFullVT100(true);
    h.term->SetFullVT100(false);
    EXPECT_TRUE(h.term->WrapLines());
}

// Switching the mode off gives the designed state back: the whole screen scrolls, US ASCII,
// origin mode and reverse screen off, the designed decoder.
TEST(FullVT100, SwitchingOffRestoresTheDesignedState) {
    TermHarness h;
    h.term->SetRows(6);
    h.term->SetFullVT100(true);
    h.Feed(E + "[2;4r" + E + "[?6h" + E + "[?5h" + E + "(0");
    EXPECT_EQ(h.term->MarginTop(), 2);
    EXPECT_TRUE(h.term->OriginMode());
    EXPECT_TRUE(h.term->ReverseScreen());
    EXPECT_TRUE(h.term->Charsets().Mapping());
    h.term->SetFullVT100(false);
    EXPECT_EQ(h.term->MarginTop(), 1);
    EXPECT_EQ(h.term->MarginBottom(), 6);
    EXPECT_FALSE(h.term->OriginMode());
    EXPECT_FALSE(h.term->ReverseScreen());
    EXPECT_FALSE(h.term->Charsets().Mapping());
    h.Feed(E + "[6;1Hq\n" + E + "M");
    EXPECT_EQ(h.Row(5), "q"); // the line feed scrolled the whole screen; ESC M is unknown
}

TEST(FullVT100, Vt52ModeChangesTheEmulationProperty) {
    TermHarness h;
    h.term->SetFullVT100(true);
    h.Feed(E + "[?2l");
    EXPECT_EQ(h.term->Emulation(), teVT52);
    h.Feed(E + "<");
    EXPECT_EQ(h.term->Emulation(), teVT100orANSI);
    h.Feed(E + "[?2h"); // already ANSI: nothing changes
    EXPECT_EQ(h.term->Emulation(), teVT100orANSI);
}

// The handler written for the designed codes still sees every designed code, and the new
// codes come only in the fuller mode.
TEST(FullVT100, UnhandledCodesInBothModes) {
    for (const bool full : {false, true}) {
        TermHarness h;
        h.term->SetFullVT100(full);
        std::vector<std::pair<TEscapeCode, std::string>> seen;
        h.term->OnUnhandledCode = [&](TComponent*, TEscapeCode code, const std::string& data) {
            seen.push_back({code, data});
        };
        h.Feed(E + "(B" + E + "*0" + E + "[5z" + E + "[2;1;1;128;128;1;0x" + E + "D");
        const std::vector<std::pair<TEscapeCode, std::string>> designed = {{ecUnknown, "(B"},
                                                                           {ecUnknown, "*0"},
                                                                           {ecUnknown, "[5z"},
                                                                           {ecUnknown, "[2;1;1;128;128;1;0x"},
                                                                           {ecUnknown, "D"}};
        const std::vector<std::pair<TEscapeCode, std::string>> fuller = {
            {ecUnknown, "*0"}, {ecUnknown, "[5z"}, {ecReportTermParams, "[2;1;1;128;128;1;0x"}};
        EXPECT_EQ(seen, full ? fuller : designed) << (full ? "fuller" : "designed");
    }
}

// The reverse screen shows every cell with its colours swapped, in the window and in the
// screen's JSON form.
TEST(FullVT100, ReverseScreenSwapsWhatIsShown) {
    TermHarness h;
    h.term->SetColumns(3);
    h.term->SetRows(2);
    h.term->SetFullVT100(true);
    h.term->SetTabStop(false);
    h.term->resize(200, 100);
    h.term->show();
    QApplication::processEvents();
    h.Feed("A" + E + "[?5h");
    EXPECT_TRUE(h.term->ReverseScreen());
    const std::string json = TerminalScreenJson(*h.term, h.Sent);
    EXPECT_NE(json.find("[65, \"#000000\", \"#FFFFFF\", false]"), std::string::npos) << json;
    const QImage shown = h.term->viewport()->grab().toImage();
    const int w = h.term->CellWidth(), hh = h.term->CellHeight();
    EXPECT_EQ(shown.pixel(2 * w + 1, hh / 2), qRgb(255, 255, 255)); // an empty cell, now light
    h.Feed(E + "[?5l");
    const QImage back = h.term->viewport()->grab().toImage();
    EXPECT_EQ(back.pixel(2 * w + 1, hh / 2), qRgb(0, 0, 0));
}

// A graphics cell reads as its glyph in the JSON form, and the window draws something there.
TEST(FullVT100, GraphicsCellsShowTheirGlyphs) {
    TermHarness h;
    h.term->SetColumns(4);
    h.term->SetRows(2);
    h.term->SetFullVT100(true);
    h.term->SetTabStop(false);
    h.term->resize(200, 100);
    h.term->show();
    QApplication::processEvents();
    h.Feed(E + "(0lqk" + E + "(B");
    const std::string json = TerminalScreenJson(*h.term, h.Sent);
    EXPECT_NE(json.find("\"\\u250c\\u2500\\u2510 \""), std::string::npos) << json;
    const QImage shown = h.term->viewport()->grab().toImage();
    const int w = h.term->CellWidth(), hh = h.term->CellHeight();
    int lit = 0;
    for (int x = w; x < 2 * w; ++x) // the horizontal line runs through the cell's middle
        lit += shown.pixel(x, (hh - 1) / 2) == qRgb(255, 255, 255) ||
               shown.pixel(x, hh / 2) == qRgb(255, 255, 255);
    EXPECT_EQ(lit, w);
}

} // namespace
