#include <gtest/gtest.h>

#include "escape/EscapeCodesVT52.h"
#include "support/DecoderLog.h"

using namespace cport;
using namespace cport::test;

namespace {

const std::string ESC(1, '\x1b');

class VT52Decode : public ::testing::TestWithParam<DecodeCase> {};

// Each input decodes to the expected log. (Where received blocks meet is the terminal's
// concern: a decoder takes one byte at a time.)
TEST_P(VT52Decode, DecodesToTheExpectedLog) {
    EXPECT_EQ(Decode<TEscapeCodesVT52>(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sequences, VT52Decode, ::testing::Values(
    DecodeCase{ESC + "A" + ESC + "B" + ESC + "C" + ESC + "D" + ESC + "H",
               {Code(ecCursorUp, "A"), Code(ecCursorDown, "B"), Code(ecCursorRight, "C"), Code(ecCursorLeft, "D"),
                Code(ecCursorHome, "H")}},
    DecodeCase{ESC + "I" + ESC + "J" + ESC + "K" + ESC + "Z",
               {Code(ecReverseLineFeed, "I"), Code(ecEraseScreenFrom, "J"), Code(ecEraseLineFrom, "K"),
                Code(ecIdentify, "Z")}},
    DecodeCase{ESC + "/Z" + ESC + "/A", {Code(ecIdentResponse, "/Z"), Code(ecUnknown, "/A")}},
    DecodeCase{ESC + "a" + ESC + "[A", {Code(ecUnknown, "a"), Code(ecUnknown, "["), Ch('A')}},
    DecodeCase{ESC + ESC + "A", {Code(ecUnknown, ESC), Ch('A')}},
    DecodeCase{"x\r\n\x90", {Ch('x'), Ch('\r'), Ch('\n'), Ch(0x90)}}));

// An ANSI designator sent to a VT52 is one sequence too: its final byte is never drawn.
INSTANTIATE_TEST_SUITE_P(Designators, VT52Decode, ::testing::Values(
    DecodeCase{"ab" + ESC + "(Bcd" + ESC + ")0ef",
               {Ch('a'), Ch('b'), Code(ecUnknown, "(B"), Ch('c'), Ch('d'), Code(ecUnknown, ")0"), Ch('e'), Ch('f')}},
    DecodeCase{ESC + "*A" + ESC + "+B" + ESC + "(" + ESC + "A",
               {Code(ecUnknown, "*A"), Code(ecUnknown, "+B"), Code(ecUnknown, "(" + ESC), Ch('A')}}));

// Direct cursor address: row and column are the byte codes less 31, whatever the bytes.
INSTANTIATE_TEST_SUITE_P(CursorAddress, VT52Decode, ::testing::Values(
    DecodeCase{ESC + "Y\x25\x29", {Code(ecCursorMove, "Y\x25\x29", {"6", "10"})}},
    DecodeCase{ESC + "Y  ", {Code(ecCursorMove, "Y  ", {"1", "1"})}},
    DecodeCase{ESC + "Y" + ESC + "\xff", {Code(ecCursorMove, "Y" + ESC + "\xff", {"-4", "224"})}},
    DecodeCase{ESC + "Y" + std::string(2, '\0') + "Z", {Code(ecCursorMove, "Y" + std::string(2, '\0'), {"-31", "-31"}), Ch('Z')}}));
// clang-format on

TEST(VT52, EveryByteButEscapeIsAPlainCharacter) {
    TEscapeCodesVT52 decoder;
    int chars = 0;
    for (int i = 0; i < 200; ++i) {
        const unsigned char ch = i == 27 ? 255 : i;
        chars += decoder.FeedChar(ch) == frChar && decoder.LastChar() == ch;
    }
    EXPECT_EQ(chars, 200);
    EXPECT_FALSE(decoder.InEscape());
}

TEST(VT52, CodeToText) {
    const TParamList move{"6", "10"};
    struct Row {
        TEscapeCode code;
        std::string text;
    };
    const Row rows[] = {
        {ecCursorUp, ESC + "A"},        {ecCursorDown, ESC + "B"},     {ecCursorLeft, ESC + "D"},
        {ecCursorRight, ESC + "C"},     {ecCursorHome, ESC + "H"},     {ecCursorMove, ESC + "Y\x25\x29"},
        {ecReverseLineFeed, ESC + "I"}, {ecEraseLineFrom, ESC + "K"},  {ecEraseScreenFrom, ESC + "J"},
        {ecIdentify, ESC + "Z"},        {ecIdentResponse, ESC + "/Z"},
    };
    TEscapeCodesVT52 decoder;
    for (int i = 0; i < kEscapeCodeCount; ++i) {
        const auto code = static_cast<TEscapeCode>(i);
        std::string expected;
        for (const Row& r : rows)
            if (r.code == code) expected = r.text;
        EXPECT_EQ(decoder.CodeToText(code, &move), expected) << code;
    }
    EXPECT_EQ(decoder.CodeToText(ecCursorMove, nullptr), ESC + "Y  ");
    EXPECT_EQ(decoder.CodeToText(ecQueryCursorPos, nullptr), "");
}

// Sent cursor addresses read back as the same row and column, including extreme values.
TEST(VT52, CursorAddressBothWays) {
    TEscapeCodesVT52 decoder;
    for (auto [row, col] : {std::pair{6, 10}, {1, 1}, {24, 80}, {100, 224}}) {
        const TParamList params{std::to_string(row), std::to_string(col)};
        const std::string text = decoder.CodeToText(ecCursorMove, &params);
        EXPECT_EQ(Decode<TEscapeCodesVT52>(text), (DecoderLog{Code(ecCursorMove, text.substr(1), params)}));
    }
    const TParamList huge{"2147483647", "-2147483648"};
    EXPECT_EQ(decoder.CodeToText(ecCursorMove, &huge).size(), 4u);
}

// The list of a cursor address is replaced, not appended to, so an owner that never
// empties it cannot make it grow.
TEST(VT52, ParamListStaysBoundedWhenNotEmptied) {
    TEscapeCodesVT52 decoder;
    for (int i = 0; i < 1000; ++i)
        for (char c : ESC + "Y" + char(32 + i % 50) + "!")
            decoder.FeedChar(c);
    EXPECT_EQ(decoder.ParamList(), (TParamList{std::to_string(1 + 999 % 50), "2"}));
}

} // namespace
