/*
 * Checks the conversions between port settings and their texts in both directions. Formatting is
 * compared with tables in ordinal order; parsing is tried with odd case, stray spaces and unknown
 * texts, which yield a fallback value instead of an error. The last test sends each value through
 * both directions, so a text changed on one side alone shows up there.
 */
#include <gtest/gtest.h>

#include "port/SettingText.h"

using namespace cport;

namespace {

// The expected value is a plain int, so one case type serves every setting enum.
struct ParseCase {
    const char* text;
    int expected; // ordinal
};

// E is deduced from the parser passed in, and its result is compared by ordinal.
template <typename E>
void ExpectParses(E (*parse)(const std::string&), std::initializer_list<ParseCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(int(parse(c.text)), c.expected) << '"' << c.text << '"';
}

} // namespace

TEST(SettingText, TextsOfEveryValue) {
    // The position in each table is the ordinal: TBaudRate(7) must give "9600". A value inserted
    // in the middle of an enum therefore needs its text at the same place here.
    const char* baud[] = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
                          "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
    for (int i = 0; i <= br256000; ++i)
        EXPECT_EQ(BaudRateText(TBaudRate(i)), baud[i]);
    EXPECT_EQ(StopBitsText(sbOneStopBit), "1");
    EXPECT_EQ(StopBitsText(sbOne5StopBits), "1.5");
    EXPECT_EQ(StopBitsText(sbTwoStopBits), "2");
    EXPECT_EQ(DataBitsText(dbFive), "5");
    EXPECT_EQ(DataBitsText(dbEight), "8");
    const char* parity[] = {"None", "Odd", "Even", "Mark", "Space"};
    for (int i = 0; i <= prSpace; ++i)
        EXPECT_EQ(ParityText(TParityBits(i)), parity[i]);
    const char* flow[] = {"Hardware", "Software", "None", "Custom"};
    for (int i = 0; i <= fcCustom; ++i)
        EXPECT_EQ(FlowControlText(TFlowControl(i)), flow[i]);
    const char* dtr[] = {"Disable", "Enable", "Handshake"};
    for (int i = 0; i <= dtrHandshake; ++i)
        EXPECT_EQ(DTRControlText(TDTRFlowControl(i)), dtr[i]);
    const char* rts[] = {"Disable", "Enable", "Handshake", "Toggle"};
    for (int i = 0; i <= rtsToggle; ++i)
        EXPECT_EQ(RTSControlText(TRTSFlowControl(i)), rts[i]);
    EXPECT_EQ(BoolText(true), "Yes");
    EXPECT_EQ(BoolText(false), "No");
}

TEST(SettingText, ParsersIgnoreAsciiCaseOnlyAndFallBack) {
    // Spaces are not trimmed, so " 19200" is unknown and falls back to br9600, as does a rate
    // outside the table.
    ExpectParses(ParseBaudRate, {{"custom", brCustom},
                                 {"CUSTOM", brCustom},
                                 {"19200", br19200},
                                 {" 19200", br9600},
                                 {"19200 ", br9600},
                                 {"", br9600},
                                 {"256000", br256000},
                                 {"57600", br57600},
                                 {"12345", br9600}});
    // Texts are compared, not numbers: "1.50" is not "1.5" and falls back to one stop bit.
    ExpectParses(ParseStopBits,
                 {{"1.50", sbOneStopBit}, {"1.5", sbOne5StopBits}, {"2", sbTwoStopBits}, {"", sbOneStopBit}});
    ExpectParses(ParseDataBits, {{"9", dbEight}, {"5", dbFive}, {"7", dbSeven}, {"", dbEight}});
    // Each parser knows its own texts alone. "Custom" is no parity and gives prNone, just as
    // "Toggle" is no DTR text and gives dtrDisable.
    ExpectParses(ParseParity,
                 {{"EVEN", prEven}, {"Custom", prNone}, {"space", prSpace}, {"mArK", prMark}, {"", prNone}});
    ExpectParses(ParseFlowControl, {{"software", fcSoftware},
                                    {"Xon /Xoff", fcCustom},
                                    {"", fcCustom},
                                    {"NONE", fcNone},
                                    {"hardware", fcHardware}});
    ExpectParses(ParseRTSControl,
                 {{"toggle", rtsToggle}, {"HANDSHAKE", rtsHandshake}, {"Custom", rtsDisable}});
    ExpectParses(ParseDTRControl,
                 {{"Toggle", dtrDisable}, {"enable", dtrEnable}, {"handshake", dtrHandshake}});
    // Accented letters are not folded, so "NONÉ"/"nonÉ" never meet a table text.
    EXPECT_EQ(ParseParity("Nön\xC3\xA9"), prNone);
    // A match would give fcNone here, so these two lines show the fallback. The parity line
    // cannot, because its fallback is prNone as well.
    EXPECT_EQ(ParseFlowControl("NON\xC3\x89"), fcCustom);
    EXPECT_EQ(ParseFlowControl("non\xC3\xA9"), fcCustom);
    // '{' and '`' are the neighbours of the range a to z and must stay as they are, like the byte
    // 0xE9.
    EXPECT_EQ(AsciiUpper("a\xE9z{`"), "A\xE9Z{`");
}

TEST(SettingText, BooleanParsing) {
    EXPECT_TRUE(ParseBool("yes"));
    EXPECT_TRUE(ParseBool("YeS"));
    // Anything but "yes", in whatever case, is false, even with one space added.
    for (const char* no : {"True", "Y", "", "No", "yes ", "1"})
        EXPECT_FALSE(ParseBool(no)) << no;
}

TEST(SettingText, CharacterTexts) {
    // Codes 33 to 127 stand for themselves; the others become '#' and the decimal code. Codes
    // above 127 must be formatted as unsigned: 200 gives "#200" even where char is signed.
    struct {
        int code;
        const char* text;
    } cases[] = {{0, "#0"}, {17, "#17"},   {32, "#32"},   {33, "!"},     {35, "#"},
                 {65, "A"}, {127, "\x7F"}, {128, "#128"}, {200, "#200"}, {255, "#255"}};
    for (const auto& c : cases)
        EXPECT_EQ(CharText(char(c.code)), c.text) << c.code;
}

TEST(SettingText, ParseCharForms) {
    // Without a leading '#', or with '#' alone, the first character counts. Otherwise a number
    // follows: optional spaces, a sign, a prefix $, x or 0x for hexadecimal, then digits. A tab, a
    // trailing space or missing digits make the whole text 0.
    struct {
        const char* text;
        int code;
    } cases[] = {
        {"", 0},
        {"A", 'A'},
        {"AB", 'A'},
        {"#", '#'},
        {"x#1", 'x'},
        {"#19", 19},
        {"#65", 65},
        {"#300", 44},
        {"#-1", 255},
        {"#abc", 0},
        {"#$41", 0x41},
        {"#x41", 0x41},
        {"#X41", 0x41},
        {"#0x41", 0x41},
        {"#0X1f", 0x1F},
        {"#$ff", 255},
        {"#  65", 65},
        {"#+65", 65},
        {"#-$1", 255},
        {"# -0x2", 254},
        {"#65 ", 0},
        {"#6 5", 0},
        {"#$", 0},
        {"#0x", 0},
        {"#-", 0},
        {"#\t65", 0},
        {"#$FFFFFFFF", 255},
        {"#2147483647", 255},
        {"#-2147483647", 1},
        {"#2147483648", 0},
        {"#$100000000", 0},
        {"#0065", 65},
        {"#$g", 0},
        {"##", 0},
    };
    // The low byte of the number is kept: 300 - 256 = 44, -1 gives 255 and -2147483647, or
    // 0x80000001, gives 1. Decimal input ends at 2147483647 and hexadecimal input at 32 bits; one
    // more gives 0. The cast keeps codes above 127 from comparing as negative.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<unsigned char>(ParseChar(c.text)), c.code) << '"' << c.text << '"';
}

TEST(SettingText, EveryValueRoundTrips) {
    for (int i = 0; i <= br256000; ++i)
        EXPECT_EQ(ParseBaudRate(BaudRateText(TBaudRate(i))), i);
    for (int i = 0; i <= sbTwoStopBits; ++i)
        EXPECT_EQ(ParseStopBits(StopBitsText(TStopBits(i))), i);
    for (int i = 0; i <= dbEight; ++i)
        EXPECT_EQ(ParseDataBits(DataBitsText(TDataBits(i))), i);
    for (int i = 0; i <= prSpace; ++i)
        EXPECT_EQ(ParseParity(ParityText(TParityBits(i))), i);
    for (int i = 0; i <= fcCustom; ++i)
        EXPECT_EQ(ParseFlowControl(FlowControlText(TFlowControl(i))), i);
    for (int i = 0; i <= dtrHandshake; ++i)
        EXPECT_EQ(ParseDTRControl(DTRControlText(TDTRFlowControl(i))), i);
    for (int i = 0; i <= rtsToggle; ++i)
        EXPECT_EQ(ParseRTSControl(RTSControlText(TRTSFlowControl(i))), i);
    EXPECT_TRUE(ParseBool(BoolText(true)));
    EXPECT_FALSE(ParseBool(BoolText(false)));
    // Includes the awkward codes: 35 is written as a lone "#" and must be read back as that
    // character, and 0 travels as "#0".
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(static_cast<unsigned char>(ParseChar(CharText(char(code)))), code);
}
