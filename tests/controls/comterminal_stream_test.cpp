// The terminal's character stream: received bytes against the grid, the caret and
// the answers sent back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/ComTerminalJson.h"
#include "escape/EscapeCodesVT100.h"
#include "support/TermHarness.h"

using namespace cport;
using cport::test::TermHarness;

namespace {

// Kept apart from the text that follows because a hex escape takes in all hex digits after it:
// "\x1bc" would be one character, not ESC and "c". It must stay above the tables, which are built
// from it in order of definition.
const std::string E = "\x1b";

// One received stream with the state it must leave behind: screen text, caret, answers sent and
// width.
struct StreamCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // The division into blocks matters: a sequence or a pending wrap has to survive from one block
    // to the next.
    std::vector<std::string> blocks; // received one after another
    // Only as many rows are compared as are listed, so an empty list leaves the screen text
    // unchecked.
    std::vector<std::string> rows;   // expected first rows, trailing spaces cut
    TTermPoint caret;
    // Compared in every case, so the empty default demands that the terminal sends nothing.
    std::string sent = "";
    // Runs before the first byte is received; when it is null the terminal keeps its defaults.
    std::function<void(TCustomComTerminal&)> setup = nullptr;
    int columns = 80; // expected size afterwards
};

// With 10 columns and 3 rows a short text is enough to fill a line or reach the scroll at the
// bottom.
void Small(TCustomComTerminal& t) { // 10 x 3
    t.SetColumns(10);
    t.SetRows(3);
}

// The caret is given as column, row. With wrapping off, an 81st character replaces the one in
// column 80; with wrapping on it goes to row 2 and leaves the caret at (2, 2). The PendingWrap
// cases show what cancels a delayed wrap: a backspace moves from column 80 to 79, so X lands
// there, the last 'a' stays behind it and the caret returns to 80. An attribute change does not
// cancel it, and the next character still wraps.
const std::vector<StreamCase> kStreamCases = {
    {"TextThenCrLf", {"AB\r\n"}, {"AB", ""}, {1, 2}},
    {"NoWrapOverwritesLastColumn", {std::string(80, 'a') + "Z"}, {std::string(79, 'a') + "Z", ""}, {80, 1}},
    {"WrapGoesToNextRow",
     {std::string(80, 'a') + "Z"},
     {std::string(80, 'a'), "Z"},
     {2, 2},
     "",
     [](TCustomComTerminal& t) { t.SetWrapLines(true); }},
    {"WrapOnLastRowScrolls",
     {"0123456789abcdefghij0123456789XY"},
     {"abcdefghij", "0123456789", "XY"},
     {3, 3},
     "",
     [](TCustomComTerminal& t) {
         // The 32 characters need four rows of 10, 10, 10 and 2. Only three fit, so the first row
         // scrolls away and the caret ends after "XY" in column 3.
         Small(t);
         t.SetWrapLines(true);
     },
     10},
    {"WrapSwitchedByPeer",
     {E + "[?7h" + std::string(80, 'a') + "Z" + E + "[?7l" + std::string(80, 'b') + "Y"},
     {std::string(80, 'a'), "Z" + std::string(78, 'b') + "Y"},
     {80, 2}},
    {"WrapSwitchedByPlainSeven", {E + "[7h" + std::string(81, 'a')}, {std::string(80, 'a'), "a"}, {2, 2}},
    // A full line with wrapping on: the caret stays in the last column until the next printable
    // character, so CR LF goes to the very next row and no empty row is left behind.
    {"FullLineThenCrLf",
     {E + "[?7h" + std::string(80, 'a') + "\r\nB"},
     {std::string(80, 'a'), "B", ""},
     {2, 2}},
    {"FullLineReportsLastColumn",
     {E + "[?7h" + std::string(80, 'a') + E + "[6n"},
     {std::string(80, 'a'), ""},
     {80, 1},
     E + "[1;80R"},
    {"FullLastRowThenCrLfScrollsOnce",
     {E + "[?7h1\r\n2\r\n0123456789\r\nX"},
     {"2", "0123456789", "X"},
     {2, 3},
     "",
     Small,
     10},
    {"FullLinesSplitAcrossBlocks",
     {E + "[?7h" + std::string(40, 'a'), std::string(40, 'a'), "\r", "\nB"},
     {std::string(80, 'a'), "B"},
     {2, 2}},
    {"PendingWrapEndsAtBackspace",
     {E + "[?7h" + std::string(80, 'a') + "\bX"},
     {std::string(78, 'a') + "Xa", ""},
     {80, 1}},
    {"PendingWrapEndsAtTab",
     {E + "[?7h" + std::string(80, 'a') + "\tX"},
     {std::string(79, 'a') + "X", ""},
     {80, 1}},
    {"PendingWrapEndsAtCursorMove",
     {E + "[?7h" + std::string(80, 'a') + E + "[BX"},
     {std::string(80, 'a'), std::string(79, ' ') + "X", ""},
     {80, 2}},
    {"PendingWrapEndsAtLineFeed",
     {E + "[?7h" + std::string(80, 'a') + "\nX"},
     {std::string(80, 'a'), std::string(79, ' ') + "X", ""},
     {80, 2}},
    {"PendingWrapEndsAtErase",
     {E + "[?7h" + std::string(80, 'a') + E + "[KX"},
     {std::string(79, 'a') + "X", ""},
     {80, 1}},
    {"PendingWrapEndsAtReset",
     {E + "[?7h" + std::string(80, 'a') + E + "cX"},
     {std::string(79, 'a') + "X", ""},
     {80, 1}},
    {"PendingWrapWithWrapSwitchedOff",
     {E + "[?7h" + std::string(80, 'a') + E + "[?7lX"},
     {std::string(79, 'a') + "X", ""},
     {80, 1}},
    {"PendingWrapSurvivesAttributes",
     {E + "[?7h" + std::string(80, 'a') + E + "[31mX"},
     {std::string(80, 'a'), "X"},
     {2, 2}},
    {"LineFeedOnLastRowScrolls", {"1\r\n2\r\n3\n"}, {"2", "3", ""}, {2, 3}, "", Small, 10},
    {"ReverseIndexIsNotDecoded", {"A\r\n" + E + "M"}, {"A", ""}, {1, 2}},
    {"TabToNextStop", {"\tX"}, {"        X"}, {10, 1}},
    {"TabAfterLastStopDoesNothing", {E + "[1;74H\tX"}, {std::string(73, ' ') + "X"}, {75, 1}},
    {"TabStopSetAndCleared",
     {E + "[1;5H" + E + "H\r\tA" + E + "[1;5H" + E + "[g\r\tB\r" + E + "[3g\tC"},
     {"C   A   B"},
     {2, 1}},
    {"BackspaceNeverErases", {"AB\bC"}, {"AC"}, {3, 1}},
    {"BackspaceAtColumnOne", {"\bX"}, {"X"}, {2, 1}},
    {"BellAndOtherControlsIgnored",
     {"A\a\v\x0e\x1f"
      "B"},
     {"AB"},
     {3, 1}},
    {"FormFeedWipes", {"AB\r\nCD\fE"}, {"E", ""}, {2, 1}},
    {"FormFeedRestoresTabStops", {E + "[3g\f\tX"}, {"        X"}, {10, 1}},
    {"CursorAddress", {E + "[5;10H"}, {}, {10, 5}},
    {"CursorHomeWithoutParams", {E + "[5;10H" + E + "[H"}, {}, {1, 1}},
    {"CursorAddressClamped", {E + "[99;99H"}, {}, {80, 24}},
    {"CursorMoveByF", {E + "[3;4fX"}, {"", "", "   X"}, {5, 3}},
    {"ZeroCountDoesNotMove", {E + "[5;1H" + E + "[0A"}, {}, {1, 5}},
    {"RelativeMoves", {E + "[10;10H" + E + "[3A" + E + "[2B" + E + "[4C" + E + "[D"}, {}, {13, 9}},
    {"RelativeMovesClamped", {E + "[99D" + E + "[99A"}, {}, {1, 1}},
    {"AppCursorCodesMoveLikePlain",
     {E + "[5;5H" + E + "OA" + E + "OB" + E + "OB" + E + "OC" + E + "OD" + E + "OD"},
     {},
     {4, 6}},
    {"SplitSequence", {E + "[1", "0C"}, {}, {11, 1}},
    {"SplitAfterEscape", {"A" + E, "[2;2HB"}, {"A", " B"}, {3, 2}},
    {"EraseScreen", {"AB\r\nCD" + E + "[2J"}, {"", ""}, {1, 1}},
    {"EraseScreenFrom", {"AB\r\nCD\r\nEF" + E + "[2;2H" + E + "[J"}, {"AB", "C", ""}, {2, 2}},
    {"EraseLine", {"ABCD" + E + "[2K"}, {""}, {1, 1}},
    {"EraseLineFrom", {"ABCD\b\b" + E + "[K"}, {"AB"}, {3, 1}},
    {"EraseOtherModesUnknown", {"ABCD\r" + E + "[1J" + E + "[1K"}, {"ABCD"}, {1, 1}},
    {"AlignmentTest", {E + "#8"}, {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, {1, 1}, "", Small, 10},
    {"ResetKeepsScreenAndCaret", {"AB" + E + "c"}, {"AB"}, {3, 1}},
    {"SaveRestoreCaret", {E + "[3;3H" + E + "[s" + E + "[H" + E + "[u"}, {}, {3, 3}},
    {"SaveRestoreCaretAndAttributes", {E + "[3;3H" + E + "7" + E + "[H" + E + "8"}, {}, {3, 3}},
    {"RestoreWithoutSaveGoesHome", {E + "[3;3H" + E + "[u"}, {}, {1, 1}},
    {"Columns132", {"AB" + E + "[?3h"}, {""}, {3, 1}, "", nullptr, 132},
    {"Columns132AndBack", {E + "[?3h" + E + "[1;130HX" + E + "[?3l"}, {""}, {80, 1}, "", nullptr, 80},
    {"CursorPositionReport", {E + "[5;12H" + E + "[6n"}, {}, {12, 5}, E + "[5;12R"},
    {"Identify", {E + "[c"}, {}, {1, 1}, E + "[?1;2c"},
    {"IdentifyWithZero", {E + "[0c"}, {}, {1, 1}, E + "[?1;2c"},
    {"DeviceStatus", {E + "[5n"}, {}, {1, 1}, E + "[0n"},
    {"ReportsFromPeerIgnored", {E + "[?1;2c" + E + "[0n" + E + "[3;3R"}, {""}, {1, 1}},
    {"UnknownSequenceDrawsNothing", {E + "[5zA"}, {"A"}, {2, 1}},
    {"DesignatorsDrawNothing", {"ab" + E + "(Bcd" + E + ")0ef"}, {"abcdef"}, {7, 1}},
    {"DesignatorBeforeAttributeReset", {E + "[31mx" + E + "(B" + E + "[my"}, {"xy"}, {3, 1}},
    {"DesignatorSplitAfterItsIntroducer", {"a" + E + "(", "B", "b"}, {"ab"}, {3, 1}},
    {"Vt52DesignatorsDrawNothing",
     {"ab" + E + "(Bcd" + E + ")0ef"},
     {"abcdef"},
     {7, 1},
     "",
     [](TCustomComTerminal& t) { t.SetEmulation(teVT52); }},
    {"AppendLFAfterCr",
     {"A\rB\r\nC"},
     {"A", "B", "", "C"},
     {2, 4},
     "",
     [](TCustomComTerminal& t) { t.SetAppendLF(true); }},
    {"Force7BitClearsTopBit",
     {"\xC1\xE2"},
     {"Ab"},
     {3, 1},
     "",
     [](TCustomComTerminal& t) { t.SetForce7Bit(true); }},
    {"EightBitShownWithoutForce7Bit", {"\xC1"}, {"\xC1"}, {2, 1}},
    {"NoDecoderPrintsSequences",
     {E + "[2J"},
     {"[2J"},
     {4, 1},
     "",
     [](TCustomComTerminal& t) { t.SetEmulation(teNone); }},
    {"Vt52CursorAddress",
     {E + "Y%)X"},
     {"", "", "", "", "", "         X"},
     {11, 6},
     "",
     [](TCustomComTerminal& t) { t.SetEmulation(teVT52); }},
    {"Vt52ReverseLineFeedScrollsAtTop",
     {"A" + E + "I"},
     {"", "A"},
     {2, 1},
     "",
     [](TCustomComTerminal& t) { t.SetEmulation(teVT52); }},
    {"Vt52Identify", {E + "Z"}, {}, {1, 1}, E + "/Z", [](TCustomComTerminal& t) { t.SetEmulation(teVT52); }},
    {"Vt52ErasesAndHome",
     {"ABC\r\nDEF" + E + "A" + E + "D" + E + "K" + E + "H" + E + "C" + E + "J"},
     {"A"},
     {2, 1},
     "",
     [](TCustomComTerminal& t) { t.SetEmulation(teVT52); }},
};

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, GridCaretAndAnswers) {
    const StreamCase& c = GetParam();
    TermHarness h;
    // Size, wrapping and emulation have to be in place before the first byte, because they decide
    // how the stream is read.
    if (c.setup) c.setup(*h.term);
    h.Feed(c.blocks);
    EXPECT_EQ(h.Rows(int(c.rows.size())), c.rows);
    EXPECT_EQ(h.term->CaretCell(), c.caret)
        << "caret at " << h.term->CaretCell().X << "," << h.term->CaretCell().Y;
    // Holds everything the terminal sent during the stream, so a surplus answer fails as well as a
    // missing one.
    EXPECT_EQ(h.Sent, c.sent);
    EXPECT_EQ(h.term->Columns(), c.columns);
    // The control and its grid each report a width. A switch to 132 columns and back has to change
    // both, or drawing and caret limits would disagree.
    EXPECT_EQ(h.term->Grid().GridColumns(), c.columns);
}

INSTANTIATE_TEST_SUITE_P(Terminal, StreamTable, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- attributes ----

constexpr TColor kAlt = TCustomComTerminal::kDefaultAltColor;

// Expected colours are those stored in the cell, with bright and reverse already worked into them.
// The low byte of a colour is red, so 0x0000FF is red and 0xFF0000 blue.
struct AttributeCase {
    const char* name;
    std::string input; // ends by printing the character looked at in (1, 1)
    TColor fore;
    TColor back;
    bool underlined;
};

// Reverse swaps the two colours, and bright then puts the alternative colour in the foreground:
// white on black becomes black on white, and with bright kAlt on white. The default codes act on
// the colours before the swap, so 49 under reverse removes the green and leaves black on white. In
// NonNumericCountsAsOne the "?" is taken as 1, which is bright, and bright hides the red that
// follows.
const std::vector<AttributeCase> kAttributeCases = {
    {"Plain", "X", clWhite, clBlack, false},
    {"Red", E + "[31mX", 0x0000FF, clBlack, false},
    {"BrightWinsOverRed", E + "[1;31mX", kAlt, clBlack, false},
    {"Reverse", E + "[7mX", clBlack, clWhite, false},
    {"BrightAndReverse", E + "[1;7mX", kAlt, clWhite, false},
    {"ReverseOff", E + "[7;27mX", clWhite, clBlack, false},
    {"BrightOff", E + "[1;21mX", clWhite, clBlack, false},
    {"Underline", E + "[4mX", clWhite, clBlack, true},
    {"UnderlineOff", E + "[4;24mX", clWhite, clBlack, false},
    {"GreenBackground", E + "[42mX", clWhite, 0x008000, false},
    {"YellowOnBlue", E + "[33;44mX", 0x00FFFF, 0xFF0000, false},
    {"PurpleOrange", E + "[35;46mX", 0x800080, 0x0080FF, false},
    {"MaroonOnDefault", E + "[38;44;49mX", 0x000080, clBlack, false},
    {"DefaultForeground", E + "[31;39mX", clWhite, clBlack, false},
    {"DefaultColoursAsConsolesSendThem", E + "[1;33;41m" + E + "[39;49mX", kAlt, clBlack, false},
    {"DefaultBackgroundUnderReverse", E + "[7;42;49mX", clBlack, clWhite, false},
    {"RestoreWithNothingSavedResets", E + "[31;44;4m" + E + "8X", clWhite, clBlack, false},
    {"BlackOnWhite", E + "[30;47mX", clBlack, clWhite, false},
    {"EmptyResets", E + "[31;42;4m" + E + "[mX", clWhite, clBlack, false},
    {"ZeroResets", E + "[31;42;4m" + E + "[0mX", clWhite, clBlack, false},
    {"ResetInList", E + "[31;0;32mX", 0x008000, clBlack, false},
    {"UnknownIgnored", E + "[31;5;99mX", 0x0000FF, clBlack, false},
    {"NonNumericCountsAsOne", E + "[?;31mX", kAlt, clBlack, false},
    {"ResetSequence", E + "[31;44m" + E + "cX", clWhite, clBlack, false},
    {"SavedAndRestored", E + "[31m" + E + "7" + E + "[32m" + E + "8X", 0x0000FF, clBlack, false},
    {"FormFeedKeepsAttributes", E + "[31m\fX", 0x0000FF, clBlack, false},
};

class AttributeTable : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTable, StoredColours) {
    const AttributeCase& c = GetParam();
    TermHarness h;
    h.Feed(c.input);
    const TermCell cell = h.Cell(1, 1);
    // Makes sure that the colours compared below belong to the printed character and not to an
    // empty or overwritten cell.
    EXPECT_EQ(cell.CellChar, 'X');
    EXPECT_EQ(cell.ForeColor, c.fore);
    EXPECT_EQ(cell.BackgroundColor, c.back);
    EXPECT_EQ(cell.Underlined, c.underlined);
}

INSTANTIATE_TEST_SUITE_P(Terminal, AttributeTable, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalAttributes, ApplyToLaterCharactersOnly) {
    TermHarness h;
    // A cell keeps the colours in force when it was written, so the later red must not reach back
    // to the "A".
    h.Feed("A" + E + "[31mB");
    EXPECT_EQ(h.Cell(1, 1).ForeColor, clWhite);
    EXPECT_EQ(h.Cell(2, 1).ForeColor, 0x0000FFu);
}

TEST(TerminalAttributes, FollowTheControlColours) {
    TermHarness h;
    // These two take the place of black and white as the defaults, so the attributes below must
    // resolve to them.
    h.term->SetColor(0x102030);
    h.term->SetFontColor(0x00FF00);
    // X is written reversed and then covered by the alignment fill, so cell (1, 1) shows the
    // colours of the fill.
    h.Feed(E + "[7mX" + E + "#8");
    EXPECT_EQ(h.Cell(1, 1).ForeColor, 0x00FF00u); // the alignment fill ignores attributes
    EXPECT_EQ(h.Cell(1, 1).BackgroundColor, 0x102030u);
    h.Feed(E + "[HY");
    EXPECT_EQ(h.Cell(1, 1).ForeColor, 0x102030u); // still reversed
    EXPECT_EQ(h.Cell(1, 1).BackgroundColor, 0x00FF00u);
    // The 0 ends the reverse, 31 and 44 set red on blue, and 39 and 49 take both back. Z follows
    // Y, so it is in column 2.
    h.Feed(E + "[0;31;44m" + E + "[39;49mZ"); // the default colours are the control's
    EXPECT_EQ(h.Cell(2, 1).ForeColor, 0x00FF00u);
    EXPECT_EQ(h.Cell(2, 1).BackgroundColor, 0x102030u);
}

TEST(TerminalAttributes, RestoreWithNothingSavedGoesHomeWithResetAttributes) {
    TermHarness h;
    // No save came before, so the restore has no position or attributes to return to and both the
    // caret at (5, 5) and the red reverse are dropped.
    h.Feed(E + "[5;5H" + E + "[7;31m" + E + "8");
    EXPECT_EQ(h.term->CaretCell(), (TTermPoint{1, 1}));
    EXPECT_EQ(h.term->Attributes(), (TextAttributes{clWhite, clBlack, false, false, false}));
    // Once something was saved, a restore gives it back.
    h.Feed(E + "[32m" + E + "7" + E + "[0m" + E + "8X");
    // Green is saved with the caret at (1, 1), the 0 resets it, and the restore brings it back
    // before X is printed.
    EXPECT_EQ(h.Cell(1, 1).ForeColor, 0x008000u);
}

// ---- events ----

TEST(TerminalEvents, OnCharForEveryHandledCharacterButNotSequenceBytes) {
    TermHarness h;
    std::string seen;
    h.term->OnChar = [&](TComponent* sender, char ch) {
        EXPECT_EQ(sender, h.term.get());
        seen += ch;
    };
    // The bell and the line controls draw nothing but are still reported, while the five bytes of
    // the colour sequence are not.
    h.Feed("A\a" + E + "[31mB\r\n");
    EXPECT_EQ(seen, "A\aB\r\n");
}

TEST(TerminalEvents, UnhandledCodeGetsTextAfterEscape) {
    TermHarness h;
    std::vector<std::pair<TEscapeCode, std::string>> seen;
    h.term->OnUnhandledCode = [&](TComponent*, TEscapeCode code, const std::string& data) {
        seen.push_back({code, data});
    };
    // The first sequence is unknown, the second is recognised but has no effect in the terminal,
    // and both are reported. The third is carried out, so only two events arrive.
    h.Feed(E + "[5z" + E + "[?1;2c" + E + "[31m");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(ecUnknown, std::string("[5z")));
    EXPECT_EQ(seen[1], std::make_pair(ecIdentResponse, std::string("[?1;2c")));
    EXPECT_EQ(h.Row(1), "");
    // The parameters of a finished sequence must not linger, or they could be taken for those of
    // the next one.
    EXPECT_TRUE(h.term->Decoder()->ParamList().empty());
}

// A designator reaches the handler whole, wherever the received blocks meet, and nothing of it
// is drawn.
TEST(TerminalEvents, DesignatorIsOneUnhandledCodeWhereverBlocksMeet) {
    // Four designators lie between the letters. ESC "[m" is carried out and so not reported, and
    // in the last one "<" still belongs to the designator while "g" is text.
    const std::string stream = "ab" + E + "(Bcd" + E + ")0ef" + E + "(B" + E + "[m" + E + "*<g";
    // Both ends are included, so the first and last rounds also deliver an empty block. A fresh
    // terminal for each cut keeps one round's state out of the next.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        TermHarness h;
        std::vector<std::string> seen;
        h.term->OnUnhandledCode = [&](TComponent*, TEscapeCode code, const std::string& data) {
            EXPECT_EQ(code, ecUnknown);
            seen.push_back(data);
        };
        h.Feed(std::vector<std::string>{stream.substr(0, cut), stream.substr(cut)});
        ASSERT_EQ(h.Row(1), "abcdefg") << "split at " << cut;
        ASSERT_EQ(seen, (std::vector<std::string>{"(B", ")0", "(B", "*<"})) << "split at " << cut;
    }
}

TEST(TerminalEvents, StrRecievedMayChangeTheText) {
    TermHarness h;
    h.term->SetAppendLF(true);
    std::string seen;
    h.term->OnStrRecieved = [&](TComponent*, std::string& str) {
        seen = str;
        // The terminal goes on with the changed string, so the brackets appear on the screen.
        str = "<" + str + ">";
    };
    // The length is given because a string built from the literal alone would end at the zero
    // byte. The terminal then draws "<a", a new line, and "bc>".
    h.Feed(std::string("a\rb\0c", 5));
    EXPECT_EQ(seen, std::string("a\r\nb\0c", 6));                  // after AppendLF, zero byte kept
    EXPECT_EQ(h.Rows(2), (std::vector<std::string>{"<a", "bc>"})); // the zero byte is ignored
}

TEST(TerminalEvents, HandlerFailureStopsTheBlockAndShowsTheCaret) {
    TermHarness h;
    // The event comes after the character has been drawn, which is why "!" is on the screen
    // although its handler throws.
    h.term->OnChar = [](TComponent*, char ch) {
        if (ch == '!') throw std::runtime_error("handler failed");
    };
    // The exception passes through to whoever delivered the block, and "cd", the rest of that
    // block, is dropped.
    EXPECT_THROW(h.Feed("ab!cd"), std::runtime_error);
    EXPECT_EQ(h.Row(1), "ab!");
    h.term->OnChar = nullptr;
    // The terminal must still work after the failure: x follows directly after "!", and the
    // dropped characters do not come back.
    h.Feed("x");
    EXPECT_EQ(h.Row(1), "ab!x");
}

TEST(TerminalEvents, HandlerMayChangeEmulationMidBlock) {
    TermHarness h;
    // The decoder is replaced while the block is still being read, so the bytes after "!" must
    // already go to the new one.
    h.term->OnChar = [&](TComponent*, char ch) {
        if (ch == '!') h.term->SetEmulation(teVT52);
    };
    h.Feed("!" + E + "Y%)X" + E + "[2J");
    // VT52 gives row and column as characters, 31 above the value: "%" is 37 and means row 6, ")"
    // is 41 and means column 10. X lands after nine spaces, and "2J" is drawn as plain text.
    EXPECT_EQ(h.Row(6), "         X2J"); // VT52 takes ESC "[" as an unknown sequence
}

// The handler's Data belongs to the decoder the change replaces: it must still be whole.
TEST(TerminalEvents, HandlerMayChangeEmulationAndThenReadItsData) {
    TermHarness h;
    std::vector<std::string> seen;
    h.term->OnUnhandledCode = [&](TComponent*, TEscapeCode, const std::string& data) {
        // Each unknown sequence flips the emulation, so the second one already meets VT52 and
        // flips it back.
        h.term->SetEmulation(h.term->Emulation() == teVT100orANSI ? teVT52 : teVT100orANSI);
        seen.push_back(data + "|" + data); // read after the change, twice over
    };
    // A long and a short text are both used, so the data is read back in full at either size.
    h.Feed(E + "[5;123456789012345678z" + E + "Q" + E + "[3;3HX");
    EXPECT_EQ(seen, (std::vector<std::string>{"[5;123456789012345678z|[5;123456789012345678z", "Q|Q"}));
    EXPECT_EQ(h.Row(3), "  X"); // back to VT100 for the rest of the block
    EXPECT_TRUE(h.term->Decoder()->ParamList().empty());
}

TEST(TerminalEvents, HandlerMaySwitchToNoDecoderAndBackInsideOneBlock) {
    TermHarness h;
    // Both switches happen while a block is being read, so choosing a decoder once per block would
    // not do.
    h.term->OnChar = [&](TComponent*, char ch) {
        if (ch == '<') h.term->SetEmulation(teNone);
        if (ch == '>') h.term->SetEmulation(teVT100orANSI);
    };
    // Without a decoder "[2J" is drawn, while ESC itself leaves no mark. After ">" the cursor
    // address is obeyed again and Z starts row 2.
    h.Feed("<" + E + "[2J>" + E + "[2;1HZ");
    EXPECT_EQ(h.Rows(2), (std::vector<std::string>{"<[2J>", "Z"}));
}

TEST(TerminalEvents, SuppliedDecoderForNoEmulation) {
    TermHarness h;
    int asked = 0;
    // The handler passes ownership of its decoder to the terminal through the pointer it is given.
    h.term->OnGetEscapeCodes = [&](TComponent*, std::unique_ptr<TEscapeCodes>& codes) {
        ++asked;
        codes = std::make_unique<TEscapeCodesVT100>();
    };
    // The handler is asked during this call, so it has to be assigned before it.
    h.term->SetEmulation(teNone);
    EXPECT_EQ(asked, 1);
    // With a supplied decoder, teNone still obeys sequences: X is placed at (3, 3) and not printed
    // after the text "[3;3H".
    h.Feed(E + "[3;3HX");
    EXPECT_EQ(h.Row(3), "  X");
}

// ---- whole-stream properties ----

TEST(TerminalStream, ScreenJsonForm) {
    TermHarness h;
    // Three columns and two rows keep the expected text short while still leaving empty cells in
    // both rows.
    h.term->SetColumns(3);
    h.term->SetRows(2);
    h.Feed(E + "[31;4mA" + E + "[0m\r\n\xE9" + E + "[6n");
    // Colours are written red first, so the stored 0x0000FF appears as "#FF0000". An empty cell
    // has character 0 and black on black in "cells" but is a space in "text", where rows keep
    // their full width. The caret is column, row; the answer in "sent" gives the row first, which
    // does not show here because both are 2.
    EXPECT_EQ(
        TerminalScreenJson(*h.term, h.Sent),
        "{\"cols\": 3, \"rows\": 2, \"caret\": [2, 2], \"text\": [\"A  \", \"\\u00e9  \"], \"cells\": "
        "[[[65, \"#FF0000\", \"#000000\", true], [0, \"#000000\", \"#000000\", false], [0, \"#000000\", "
        "\"#000000\", false]], [[233, \"#FFFFFF\", \"#000000\", false], [0, \"#000000\", \"#000000\", "
        "false], [0, \"#000000\", \"#000000\", false]]], \"sent\": \"\\u001b[2;2R\"}");
}

} // namespace
