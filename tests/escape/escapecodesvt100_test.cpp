/*
 * Runs byte strings through the VT100 decoder and checks the codes, collected text and parameters
 * that come out, then checks the way back from a code to the text that is sent. The table cases
 * compare a whole decoder log at once, while the tests below them feed one decoder byte by byte
 * where its state between bytes matters. Collected text starts after the ESC, so the expected
 * texts begin with "[", "O", "#" or the single letter. The last test joins both directions by
 * decoding what the sender side produced.
 */
#include <gtest/gtest.h>

#include "escape/EscapeCodesVT100.h"
#include "support/DecoderLog.h"

using namespace cport;
using namespace cport::test;

namespace {

// A std::string rather than a literal, so that `ESC + "7"` joins at run time. Written as one
// literal, "\x1b7" would be read as a single hex escape, because such an escape takes in every hex
// digit that follows it.
const std::string ESC(1, '\x1b');

// The suites below all feed this one fixture, so a new case needs only a new table row: the input,
// then the log entries in the order in which they complete.
class VT100Decode : public ::testing::TestWithParam<DecodeCase> {};

// Each input decodes to the expected log. (Where received blocks meet is the terminal's
// concern: a decoder takes one byte at a time.)
TEST_P(VT100Decode, DecodesToTheExpectedLog) {
    // Whole logs are compared, so a missing, extra or misplaced entry fails the case just as a
    // wrong code does.
    EXPECT_EQ(Decode<TEscapeCodesVT100>(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FinalLetters, VT100Decode, ::testing::Values(
    DecodeCase{ESC + "[10;20H", {Code(ecCursorHome, "[10;20H", {"10", "20"})}},
    DecodeCase{ESC + "[H", {Code(ecCursorHome, "[H")}},
    DecodeCase{ESC + "[3A" + ESC + "[B" + ESC + "[12C" + ESC + "[D",
               {Code(ecCursorUp, "[3A", {"3"}), Code(ecCursorDown, "[B"), Code(ecCursorRight, "[12C", {"12"}),
                Code(ecCursorLeft, "[D")}},
    DecodeCase{ESC + "[3;4f", {Code(ecCursorMove, "[3;4f", {"3", "4"})}},
    DecodeCase{ESC + "[?1h" + ESC + "[?1l", {Code(ecSetMode, "[?1h", {"?1"}), Code(ecResetMode, "[?1l", {"?1"})}},
    DecodeCase{ESC + "[1;31m" + ESC + "[m", {Code(ecAttributes, "[1;31m", {"1", "31"}), Code(ecAttributes, "[m")}},
    DecodeCase{ESC + "[s" + ESC + "[u", {Code(ecSaveCaret, "[s"), Code(ecRestoreCaret, "[u")}},
    DecodeCase{ESC + "[5;12R", {Code(ecReportCursorPos, "[5;12R", {"5", "12"})}},
    // Erase, tab clear and status: the list is emptied whatever the decision.
    DecodeCase{ESC + "[J" + ESC + "[0J" + ESC + "[2J" + ESC + "[1J" + ESC + "[21J",
               {Code(ecEraseScreenFrom, "[J"), Code(ecEraseScreenFrom, "[0J"), Code(ecEraseScreen, "[2J"),
                Code(ecUnknown, "[1J"), Code(ecEraseScreen, "[21J")}},
    DecodeCase{ESC + "[K" + ESC + "[0K" + ESC + "[2K" + ESC + "[1K",
               {Code(ecEraseLineFrom, "[K"), Code(ecEraseLineFrom, "[0K"), Code(ecEraseLine, "[2K"),
                Code(ecUnknown, "[1K")}},
    DecodeCase{ESC + "[g" + ESC + "[0g" + ESC + "[3g" + ESC + "[2g",
               {Code(ecClearTab, "[g"), Code(ecClearTab, "[0g"), Code(ecClearAllTabs, "[3g"), Code(ecUnknown, "[2g")}},
    DecodeCase{ESC + "[6n" + ESC + "[5n" + ESC + "[0n" + ESC + "[3n" + ESC + "[n" + ESC + "[7n",
               {Code(ecQueryCursorPos, "[6n"), Code(ecQueryDevice, "[5n"), Code(ecReportDeviceOK, "[0n"),
                Code(ecReportDeviceFailure, "[3n"), Code(ecUnknown, "[n"), Code(ecUnknown, "[7n")}},
    // A NUL entry is an entry, not "no entry".
    DecodeCase{ESC + "[" + std::string(1, '\0') + "J", {Code(ecUnknown, "[" + std::string(1, '\0') + "J")}},
    // Unknown final letters keep their list.
    DecodeCase{ESC + "[5z", {Code(ecUnknown, "[5z", {"5"})}}));

// "c" is a request when bare or 0, the answer when ?1 plus one more entry.
INSTANTIATE_TEST_SUITE_P(IdentifyVersusResponse, VT100Decode, ::testing::Values(
    DecodeCase{ESC + "[c", {Code(ecIdentify, "[c")}},
    DecodeCase{ESC + "[0c", {Code(ecIdentify, "[0c", {"0"})}},
    DecodeCase{ESC + "[?1;2c", {Code(ecIdentResponse, "[?1;2c", {"?1", "2"})}},
    DecodeCase{ESC + "[?1c", {Code(ecUnknown, "[?1c", {"?1"})}},
    DecodeCase{ESC + "[?1;2;3c", {Code(ecUnknown, "[?1;2;3c", {"?1", "2", "3"})}},
    DecodeCase{ESC + "[0;0c", {Code(ecUnknown, "[0;0c", {"0", "0"})}},
    DecodeCase{ESC + "[1c", {Code(ecUnknown, "[1c", {"1"})}}));

// A semicolon closes an entry only when that entry already holds something; otherwise it becomes
// the entry's first character. In "[5;;7H" the first semicolon closes "5", the second opens the
// next entry and the 7 joins it, giving "5" and ";7". In "[;;H" the first semicolon is stored and
// the second closes it, giving ";". An empty tail adds no entry, so "[5;H" has one parameter and
// not two.
INSTANTIATE_TEST_SUITE_P(ParameterSplitting, VT100Decode, ::testing::Values(
    DecodeCase{ESC + "[5;10H", {Code(ecCursorHome, "[5;10H", {"5", "10"})}},
    DecodeCase{ESC + "[5;H", {Code(ecCursorHome, "[5;H", {"5"})}},
    DecodeCase{ESC + "[;5H", {Code(ecCursorHome, "[;5H", {";5"})}},
    DecodeCase{ESC + "[5;;7H", {Code(ecCursorHome, "[5;;7H", {"5", ";7"})}},
    DecodeCase{ESC + "[;;H", {Code(ecCursorHome, "[;;H", {";"})}},
    DecodeCase{ESC + "[;H", {Code(ecCursorHome, "[;H", {";"})}},
    DecodeCase{ESC + "[1;2;3;4m", {Code(ecAttributes, "[1;2;3;4m", {"1", "2", "3", "4"})}}));

// Most letters complete the sequence directly after ESC, but "#" and "O" wait for one more byte.
// That byte belongs to the sequence even when the pair is unknown, so "#3" and "OX" are each
// logged as one code, with no character after it.
INSTANTIATE_TEST_SUITE_P(SimpleSequences, VT100Decode, ::testing::Values(
    DecodeCase{ESC + "H" + ESC + "7" + ESC + "8" + ESC + "c",
               {Code(ecSetTab, "H"), Code(ecSaveCaretAndAttr, "7"), Code(ecRestoreCaretAndAttr, "8"),
                Code(ecReset, "c")}},
    DecodeCase{ESC + "#8" + ESC + "#3", {Code(ecTest, "#8"), Code(ecUnknown, "#3")}},
    DecodeCase{ESC + "OA" + ESC + "OB" + ESC + "OC" + ESC + "OD" + ESC + "OX",
               {Code(ecAppCursorUp, "OA"), Code(ecAppCursorDown, "OB"), Code(ecAppCursorRight, "OC"),
                Code(ecAppCursorLeft, "OD"), Code(ecUnknown, "OX")}},
    // Reverse line feed is not decoded in this emulation.
    DecodeCase{ESC + "M" + ESC + "D", {Code(ecUnknown, "M"), Code(ecUnknown, "D")}}));

// A character set designator is one sequence with its final byte, so that byte is never
// drawn; the designed terminal does not know it.
INSTANTIATE_TEST_SUITE_P(Designators, VT100Decode, ::testing::Values(
    DecodeCase{"ab" + ESC + "(Bcd" + ESC + ")0ef",
               {Ch('a'), Ch('b'), Code(ecUnknown, "(B"), Ch('c'), Ch('d'), Code(ecUnknown, ")0"), Ch('e'), Ch('f')}},
    DecodeCase{ESC + "(B" + ESC + "[m", {Code(ecUnknown, "(B"), Code(ecAttributes, "[m")}},
    DecodeCase{ESC + "*A" + ESC + "+<" + ESC + "(1" + ESC + ")A",
               {Code(ecUnknown, "*A"), Code(ecUnknown, "+<"), Code(ecUnknown, "(1"), Code(ecUnknown, ")A")}},
    // Whatever byte follows is the final one, an ESC too.
    DecodeCase{ESC + "(" + ESC + "[A", {Code(ecUnknown, "(" + ESC), Ch('['), Ch('A')}}));

// Bytes inside an open sequence are collected, never answered as characters.
INSTANTIATE_TEST_SUITE_P(ControlsInsideSequences, VT100Decode, ::testing::Values(
    DecodeCase{ESC + ESC + "[A", {Code(ecUnknown, ESC), Ch('['), Ch('A')}},
    DecodeCase{ESC + "O" + ESC + "A", {Code(ecUnknown, "O" + ESC), Ch('A')}},
    DecodeCase{ESC + "[5\rA", {Code(ecCursorUp, "[5\rA", {"5\r"})}},
    DecodeCase{ESC + "[1" + ESC + "A", {Code(ecCursorUp, "[1" + ESC + "A", {"1" + ESC})}},
    DecodeCase{ESC + "[1\xe9" "2B", {Code(ecCursorDown, "[1\xe9" "2B", {"1\xe9" "2"})}},
    DecodeCase{"AB\r\n" + ESC + "[2J\x80\xff",
               {Ch('A'), Ch('B'), Ch('\r'), Ch('\n'), Code(ecEraseScreen, "[2J"), Ch(0x80), Ch(0xff)}}));
// clang-format on

TEST(VT100, CarriageReturnParameterReadsAsOne) {
    // The carriage return is collected into the entry, which becomes "5\r". Such an entry does not
    // count as the number 5: its value is 1, the same as for an absent parameter.
    DecoderLog log = Decode<TEscapeCodesVT100>(ESC + "[5\rA");
    // ASSERT rather than EXPECT, because the next line indexes the log and must not run on an
    // empty one.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(TEscapeCodes::ParamValue(1, &log[0].params), 1);
}

TEST(VT100, CursorPositionParameters) {
    // Parameters are numbered from 1, with the row first and the column second. The second
    // sequence carries none, and both of its values must then read as 1, which is the top left
    // corner.
    DecoderLog log = Decode<TEscapeCodesVT100>(ESC + "[10;20H" + ESC + "[H");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(TEscapeCodes::ParamValue(1, &log[0].params), 10);
    EXPECT_EQ(TEscapeCodes::ParamValue(2, &log[0].params), 20);
    EXPECT_EQ(TEscapeCodes::ParamValue(1, &log[1].params), 1);
    EXPECT_EQ(TEscapeCodes::ParamValue(2, &log[1].params), 1);
}

TEST(VT100, EveryByteButEscapeIsAPlainCharacter) {
    std::string bytes;
    // One decoder takes all these bytes in turn, so a byte that wrongly opened a sequence would
    // also show up in the results of the bytes after it.
    for (int i = 0; i < 200; ++i)
        if (i != 27) bytes += static_cast<char>(i);
    // 0xfe lies beyond the range of the loop, which stops at 199.
    bytes += "\x80\xfe";
    TEscapeCodesVT100 decoder;
    for (char c : bytes) {
        // The cast matters where char is signed: 0xfe would be -2 there and could not equal the
        // byte value 254.
        ASSERT_EQ(decoder.FeedChar(static_cast<unsigned char>(c)), frChar);
        EXPECT_EQ(decoder.LastChar(), static_cast<unsigned char>(c));
    }
}

TEST(VT100, StateFlagsFollowTheOpenSequence) {
    TEscapeCodesVT100 decoder;
    EXPECT_FALSE(decoder.InEscape());
    decoder.FeedChar(27);
    EXPECT_TRUE(decoder.InEscape());
    // ESC alone opens an escape but not yet a control sequence; only the "[" does that.
    EXPECT_FALSE(decoder.InControlSequence());
    decoder.FeedChar('[');
    EXPECT_TRUE(decoder.InControlSequence());
    decoder.FeedChar('4');
    EXPECT_TRUE(decoder.InControlSequence());
    // The final letter closes both states in the same call that reports the code. The collected
    // text must outlive that call, since the owner reads it afterwards.
    EXPECT_EQ(decoder.FeedChar('C'), frCode);
    EXPECT_FALSE(decoder.InEscape());
    EXPECT_FALSE(decoder.InControlSequence());
    EXPECT_EQ(decoder.Collected(), "[4C");
    // A plain character leaves the last code and its text alone.
    EXPECT_EQ(decoder.FeedChar('x'), frChar);
    EXPECT_EQ(decoder.LastCode(), ecCursorRight);
    EXPECT_EQ(decoder.Collected(), "[4C");
}

// A peer that never ends a control sequence cannot grow the decoder: at the cap the
// sequence completes as unknown with what was collected, and decoding goes on.
TEST(VT100, ControlSequenceIsCappedAtItsLimit) {
    const size_t cap = TEscapeCodesVT100::kMaxControlSequence;
    const std::string digits(cap - 1, '7');
    // The bracket counts towards the cap, so "[" and cap - 1 digits fill it exactly. The last 7
    // thus completes the sequence as unknown with no parameters, and the 8 and the A that follow
    // are plain characters again.
    EXPECT_EQ(Decode<TEscapeCodesVT100>(ESC + "[" + digits + "8A"),
              (DecoderLog{Code(ecUnknown, "[" + digits), Ch('8'), Ch('A')}));
    // One byte below the cap a final letter still completes normally.
    const std::string fits(cap - 2, '7');
    // Here the bracket and the digits make cap - 1 bytes and the letter is the last one allowed.
    // The final letter therefore has to be recognised before the cap turns the sequence into an
    // unknown one.
    EXPECT_EQ(Decode<TEscapeCodesVT100>(ESC + "[" + fits + "A"),
              (DecoderLog{Code(ecCursorUp, "[" + fits + "A", {fits})}));

    TEscapeCodesVT100 decoder;
    decoder.FeedChar(27);
    for (int i = 0; i < 100000; ++i) {
        decoder.FeedChar(';');
        ASSERT_LE(decoder.Collected().size(), cap);
    }
}

// The list is replaced by every control sequence, so a stale list never leaks into the next code.
TEST(VT100, ParamListIsReplacedEvenWhenNotEmptied) {
    TEscapeCodesVT100 decoder;
    for (char c : ESC + "[1;2;3m")
        decoder.FeedChar(c);
    // The list is deliberately not cleared between the sequences of this test. Appending would
    // give "1", "2", "3", "7" after the second one. The third, an erase, has to leave the list
    // empty although its own entry was "2".
    EXPECT_EQ(decoder.ParamList(), (TParamList{"1", "2", "3"}));
    for (char c : ESC + "[7z")
        decoder.FeedChar(c);
    EXPECT_EQ(decoder.ParamList(), (TParamList{"7"}));
    for (char c : ESC + "[2J")
        decoder.FeedChar(c);
    EXPECT_TRUE(decoder.ParamList().empty());
}

TEST(VT100, CodeToText) {
    // The rows hold pointers to these two lists, so both must live until the loop at the end of
    // the test is done.
    const TParamList move{"5", "12"};
    const TParamList ident{"2"};
    struct Row {
        TEscapeCode code;
        const TParamList* params;
        std::string text;
    };
    // An empty text means that this decoder has nothing to send for the code. Some rows pass a
    // list that must not show in the text: cursor home stays "[H" even when given 5 and 12. Cursor
    // move does use its list and falls back to 1;1 without one. For the identification response
    // the list holds only the entry after "?1".
    const Row rows[] = {
        {ecUnknown, nullptr, ""},
        {ecNotCompleted, nullptr, ""},
        {ecCursorUp, nullptr, ESC + "[A"},
        {ecCursorDown, nullptr, ESC + "[B"},
        {ecCursorLeft, nullptr, ESC + "[D"},
        {ecCursorRight, nullptr, ESC + "[C"},
        {ecCursorHome, &move, ESC + "[H"},
        {ecCursorMove, &move, ESC + "[5;12f"},
        {ecCursorMove, nullptr, ESC + "[1;1f"},
        {ecReverseLineFeed, nullptr, ""},
        {ecAppCursorLeft, nullptr, ESC + "OD"},
        {ecAppCursorRight, nullptr, ESC + "OC"},
        {ecAppCursorUp, nullptr, ESC + "OA"},
        {ecAppCursorDown, nullptr, ESC + "OB"},
        {ecEraseLineFrom, nullptr, ESC + "[K"},
        {ecEraseScreenFrom, nullptr, ESC + "[J"},
        {ecEraseLine, nullptr, ESC + "[2K"},
        {ecEraseScreen, nullptr, ESC + "[2J"},
        {ecSetTab, nullptr, ESC + "H"},
        {ecClearTab, nullptr, ESC + "[g"},
        {ecClearAllTabs, nullptr, ESC + "[3g"},
        {ecIdentify, nullptr, ESC + "[c"},
        {ecIdentResponse, &ident, ESC + "[?1;2c"},
        {ecQueryDevice, nullptr, ESC + "[5n"},
        {ecReportDeviceOK, nullptr, ESC + "[0n"},
        {ecReportDeviceFailure, nullptr, ESC + "[3n"},
        {ecQueryCursorPos, nullptr, ESC + "[6n"},
        {ecReportCursorPos, &move, ESC + "[5;12R"},
        {ecAttributes, &move, ESC + "[m"},
        {ecSetMode, &ident, ESC + "[h"},
        {ecResetMode, &ident, ESC + "[l"},
        {ecReset, nullptr, ESC + "c"},
        {ecSaveCaretAndAttr, nullptr, ESC + "7"},
        {ecRestoreCaretAndAttr, nullptr, ESC + "8"},
        {ecSaveCaret, nullptr, ESC + "[s"},
        {ecRestoreCaret, nullptr, ESC + "[u"},
        {ecTest, nullptr, ESC + "#8"},
    };
    TEscapeCodesVT100 decoder;
    for (const Row& r : rows)
        EXPECT_EQ(decoder.CodeToText(r.code, r.params), r.text) << r.code;
}

// Every text the decoder sends reads back as the same code.
TEST(VT100, SentTextsDecodeToTheirCode) {
    const TParamList params{"7", "9"};
    TEscapeCodesVT100 sender;
    // Walks the whole range of codes instead of a table, so a code added later is covered as soon
    // as it has a text.
    for (int i = 0; i < kEscapeCodeCount; ++i) {
        const auto code = static_cast<TEscapeCode>(i);
        const std::string text = sender.CodeToText(code, &params);
        // Codes without a text cannot make the round trip.
        if (text.empty()) continue;
        DecoderLog log = Decode<TEscapeCodesVT100>(text);
        ASSERT_EQ(log.size(), 1u) << code;
        EXPECT_EQ(log[0].code, code);
        // The leading ESC is cut off because it is never part of the collected text. The
        // parameters are not compared, since some texts drop them: cursor home is sent without the
        // 7 and the 9.
        EXPECT_EQ(log[0].collected, text.substr(1));
    }
}

} // namespace
