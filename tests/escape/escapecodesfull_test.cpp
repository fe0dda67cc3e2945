// The fuller VT100's decoders: what they add after the designed codes, and that every
// designed result stays.
#include <gtest/gtest.h>

#include "escape/EscapeCodesVT100Full.h"
#include "escape/EscapeCodesVT52Full.h"
#include "support/DecoderLog.h"

using namespace cport;
using namespace cport::test;

namespace {

// Kept apart from the text after it because a hex escape takes every hex digit that follows:
// "\x1bD" would be read as one oversized character. Being a std::string, it also lets the cases be
// joined with +.
const std::string ESC(1, '\x1b');

// Carries one input string and its expected log per case; the groups below supply the cases.
class VT100FullDecode : public ::testing::TestWithParam<DecodeCase> {};

// The log is compared entry by entry and in order, with plain characters and codes mixed. For ESC
// [ 1 BS ; 2 VT H it must hold the backspace, the vertical tab, and then ecCursorHome with "[1;2H"
// and parameters 1 and 2. A doubled separator is not an empty parameter: "[5;;7H" gives "5" and
// ";7".
TEST_P(VT100FullDecode, DecodesToTheExpectedLog) {
    EXPECT_EQ(Decode<TEscapeCodesVT100Full>(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Added, VT100FullDecode, ::testing::Values(
    DecodeCase{ESC + "D" + ESC + "E" + ESC + "M" + ESC + "Z",
               {Code(ecIndex, "D"), Code(ecNextLine, "E"), Code(ecReverseLineFeed, "M"), Code(ecIdentify, "Z")}},
    DecodeCase{"ab" + ESC + "(0cd" + ESC + ")Bef",
               {Ch('a'), Ch('b'), Code(ecDesignateG0, "(0", {"0"}), Ch('c'), Ch('d'), Code(ecDesignateG1, ")B", {"B"}),
                Ch('e'), Ch('f')}},
    // G2 and G3 are not a VT100's: taken whole, unknown.
    DecodeCase{ESC + "*0" + ESC + "+B", {Code(ecUnknown, "*0"), Code(ecUnknown, "+B")}},
    DecodeCase{ESC + "[3;20r" + ESC + "[r", {Code(ecSetMargins, "[3;20r", {"3", "20"}), Code(ecSetMargins, "[r")}},
    DecodeCase{ESC + "[1J" + ESC + "[1K" + ESC + "[3J" + ESC + "[3K",
               {Code(ecEraseScreenTo, "[1J"), Code(ecEraseLineTo, "[1K"), Code(ecUnknown, "[3J"), Code(ecUnknown, "[3K")}},
    DecodeCase{ESC + "[x" + ESC + "[0x" + ESC + "[1x" + ESC + "[4x",
               {Code(ecQueryTermParams, "[x"), Code(ecQueryTermParams, "[0x", {"0"}),
                Code(ecQueryTermParams, "[1x", {"1"}), Code(ecUnknown, "[4x", {"4"})}},
    DecodeCase{ESC + "[2;1;1;128;128;1;0x",
               {Code(ecReportTermParams, "[2;1;1;128;128;1;0x", {"2", "1", "1", "128", "128", "1", "0"})}}));

// Every designed result stays: the designed table's cases that the fuller mode leaves alone.
INSTANTIATE_TEST_SUITE_P(DesignedStays, VT100FullDecode, ::testing::Values(
    DecodeCase{ESC + "[10;20H" + ESC + "[2J" + ESC + "[K" + ESC + "[?1;2c" + ESC + "[5z",
               {Code(ecCursorHome, "[10;20H", {"10", "20"}), Code(ecEraseScreen, "[2J"), Code(ecEraseLineFrom, "[K"),
                Code(ecIdentResponse, "[?1;2c", {"?1", "2"}), Code(ecUnknown, "[5z", {"5"})}},
    DecodeCase{ESC + "[5;;7H" + ESC + "[;5H", {Code(ecCursorHome, "[5;;7H", {"5", ";7"}), Code(ecCursorHome, "[;5H", {";5"})}},
    DecodeCase{ESC + "#8" + ESC + "OA" + ESC + "c" + ESC + "7" + ESC + "H",
               {Code(ecTest, "#8"), Code(ecAppCursorUp, "OA"), Code(ecReset, "c"), Code(ecSaveCaretAndAttr, "7"),
                Code(ecSetTab, "H")}},
    DecodeCase{ESC + ESC + "[A", {Code(ecUnknown, ESC), Ch('['), Ch('A')}}));

// A control character inside a sequence is acted on where it stands, not collected; CAN and
// SUB drop the sequence.
INSTANTIATE_TEST_SUITE_P(ControlsInsideSequences, VT100FullDecode, ::testing::Values(
    DecodeCase{ESC + "[5\rA", {Ch('\r'), Code(ecCursorUp, "[5A", {"5"})}},
    DecodeCase{ESC + "[1\b;2\vH", {Ch('\b'), Ch('\v'), Code(ecCursorHome, "[1;2H", {"1", "2"})}},
    DecodeCase{ESC + "(\n0", {Ch('\n'), Code(ecDesignateG0, "(0", {"0"})}},
    DecodeCase{ESC + "[3\x18" "A", {Ch(0x18), Ch('A')}},
    DecodeCase{ESC + "#\x1a" "8", {Ch(0x1a), Ch('8')}}));
// clang-format on

TEST(VT52Full, AddsAnsiModeAndGraphics) {
    // F and G report the same code as the VT100's G0 designation, with "0" and "B" as the set. The
    // cursor bytes are turned into positions counted from 1 by subtracting 31: '%' is 37 and gives
    // 6, ')' is 41 and gives 10. ESC ( B is unknown here but still taken whole, so its B does not
    // turn up as a plain character.
    EXPECT_EQ(Decode<TEscapeCodesVT52Full>(ESC + "F" + ESC + "G" + ESC + "<" + ESC + "Y%)" + ESC + "(B" +
                                           ESC + "a"),
              (DecoderLog{Code(ecDesignateG0, "F", {"0"}), Code(ecDesignateG0, "G", {"B"}),
                          Code(ecEnterAnsiMode, "<"), Code(ecCursorMove, "Y%)", {"6", "10"}),
                          Code(ecUnknown, "(B"), Code(ecUnknown, "a")}));
}

// The designed decoders know none of the added codes: no text for them, and their
// sequences stay unknown.
TEST(DesignedDecoders, KnowNoneOfTheAddedCodes) {
    TEscapeCodesVT100 vt100;
    TEscapeCodesVT52 vt52;
    // The added codes sit after the designed ones in the enumeration, so this range covers just
    // them. A new designed code has to go below kDesignedEscapeCodeCount, or this loop will expect
    // no text for it.
    for (int i = kDesignedEscapeCodeCount; i < kEscapeCodeCount; ++i) {
        EXPECT_EQ(vt100.CodeToText(TEscapeCode(i), nullptr), "") << TEscapeCode(i);
        EXPECT_EQ(vt52.CodeToText(TEscapeCode(i), nullptr), "") << TEscapeCode(i);
    }
    // The fuller decoder recognises these same four sequences. Here they must still be consumed as
    // complete sequences, giving one unknown entry each and no stray characters.
    EXPECT_EQ(Decode<TEscapeCodesVT100>(ESC + "D" + ESC + "[1J" + ESC + "[r" + ESC + "[x"),
              (DecoderLog{Code(ecUnknown, "D"), Code(ecUnknown, "[1J"), Code(ecUnknown, "[r"),
                          Code(ecUnknown, "[x")}));
    EXPECT_EQ(Decode<TEscapeCodesVT52>(ESC + "<" + ESC + "F"),
              (DecoderLog{Code(ecUnknown, "<"), Code(ecUnknown, "F")}));
}

// Every text the fuller decoders send reads back as the same code.
TEST(FullDecoders, SentTextsDecodeToTheirCode) {
    const TParamList margins{"3", "20"};
    const TParamList set{"0"};
    const TParamList report{"3", "1", "1", "128", "128", "1", "0"};
    // Picks parameters that suit each code: a character set for the designations, seven values for
    // the terminal report. Other codes get the margins pair, whether or not they use it. The
    // pointers refer to the lists above, which outlive every call.
    auto paramsFor = [&](TEscapeCode code) -> const TParamList* {
        switch (code) {
        case ecDesignateG0:
        case ecDesignateG1: return &set;
        case ecReportTermParams: return &report;
        case ecIdentResponse: return &set;
        default: return &margins;
        }
    };
    TEscapeCodesVT100Full vt100;
    TEscapeCodesVT52Full vt52;
    // Runs over all codes, designed and added, so a new code is covered without editing the loop
    // as long as the default parameters suit it.
    for (int i = 0; i < kEscapeCodeCount; ++i) {
        const auto code = static_cast<TEscapeCode>(i);
        // The casts give both senders the common base type, which the braced list needs to deduce
        // one element type.
        for (const TEscapeCodes* sender :
             {static_cast<const TEscapeCodes*>(&vt100), static_cast<const TEscapeCodes*>(&vt52)}) {
            const std::string text = sender->CodeToText(code, paramsFor(code));
            // An empty text means this terminal has no sequence for the code, so there is nothing
            // to read back.
            if (text.empty()) continue;
            // The text must go back to the matching decoder, since the two terminals use different
            // sequences: ESC F selects graphics on the VT52 side only.
            const DecoderLog log =
                sender == &vt100 ? Decode<TEscapeCodesVT100Full>(text) : Decode<TEscapeCodesVT52Full>(text);
            // Exactly one entry shows that the text was consumed whole, with nothing left over as
            // characters. It also guards the log[0] access below.
            ASSERT_EQ(log.size(), 1u) << code;
            // Only the code is compared in the loop; the exact texts below check that parameters
            // are written out in order.
            EXPECT_EQ(log[0].code, code);
        }
    }
    EXPECT_EQ(vt100.CodeToText(ecReportTermParams, &report), ESC + "[3;1;1;128;128;1;0x");
    EXPECT_EQ(vt100.CodeToText(ecSetMargins, &margins), ESC + "[3;20r");
    // This code takes no parameters, so a null list must be accepted.
    EXPECT_EQ(vt52.CodeToText(ecEnterAnsiMode, nullptr), ESC + "<");
}

} // namespace
