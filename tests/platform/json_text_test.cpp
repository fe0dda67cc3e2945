// JSON strings any reader takes, and device text made UTF-8 (Latin-1 where it is not).
#include <gtest/gtest.h>
#include <string>

#include "platform/JsonText.h"
#include "platform/TextEncoding.h"

using namespace cport;

TEST(DeviceText, Utf8StaysAndEverythingElseIsLatin1) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xe9", "caf\xc3\xa9"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},                           // three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                   // four bytes
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                           // overlong
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},               // a surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},   // above U+10FFFF
        {"\xc3", "\xc3\x83"},                                       // cut short
        {"ok\xc3\xa9 and \xff", "ok\xc3\x83\xc2\xa9 and \xc3\xbf"}, // one stray byte: all Latin-1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceText(c.bytes), c.text) << c.bytes;
        // Latin-1 bytes from 0x80 up become two-byte sequences, as 0xE9 becomes C3 A9, so the
        // result is UTF-8 even where the input was not.
        EXPECT_TRUE(IsUtf8(DeviceText(c.bytes))) << c.bytes;
    }
    // The last letter is bytes 4 and 5, so a limit of 4 would split it and the prefix stops at 3
    // bytes; a limit of 5 takes it whole.
    EXPECT_EQ(Utf8Prefix("caf\xc3\xa9", 4), "caf");
    EXPECT_EQ(Utf8Prefix("caf\xc3\xa9", 5), "caf\xc3\xa9");
}

TEST(JsonText, StringsAreAsciiAndEscaped) {
    const struct {
        // A std::string with an explicit length where needed, since a plain C string would end at
        // the zero byte one case contains.
        std::string text;
        const char* json;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"caf\xc3\xa9", R"("caf\u00e9")"},
        {"caf\xe9", R"("caf\u00e9")"},
        {"\xe2\x82\xac", R"("\u20ac")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
    };
    // A JSON escape holds 16 bits, so U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600,
    // giving D800 + 3D and DC00 + 200.
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    EXPECT_EQ(JsonStringOrNull(""), "null");
    EXPECT_EQ(JsonMilliseconds(-1), "null");
    // Rounded to three decimals; cutting off would give 1.234.
    EXPECT_EQ(JsonMilliseconds(1.23456), "1.235");
}
