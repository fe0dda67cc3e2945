/*
 * Checks how escape sequence parameters become numbers, how codes get their names, and how decoder
 * results are written as JSON. The first tests call stateless helpers with tables of inputs. The
 * last one feeds a VT100 decoder byte by byte and renders each finished result from the decoder's
 * own state, so rendering has to happen before the next byte goes in.
 */
#include <gtest/gtest.h>

#include <climits>

#include "escape/EscapeCodesVT100.h"
#include "escape/EscapeJson.h"

using namespace cport;

namespace {

TEST(EscapeCodes, ParamValue) {
    struct Row {
        int index;
        TParamList params;
        int expected;
    };
    // Indexes count from 1, and the whole text must be a number that fits an int, otherwise the
    // result is 1: "2147483647" is kept, while "2147483648" gives 1 instead of wrapping. An
    // explicit "0" stays 0.
    const Row rows[] = {
        {3, {"5", "6"}, 1},
        {2, {"5", "6"}, 6},
        {1, {"x"}, 1},
        {1, {"-2"}, -2},
        {1, {"+7"}, 7},
        {1, {"007"}, 7},
        {1, {"0"}, 0},
        {1, {"5\r"}, 1},
        {1, {" 5"}, 1},
        {1, {"?1"}, 1},
        {1, {";7"}, 1},
        {1, {""}, 1},
        {1, {"-"}, 1},
        {1, {"+-3"}, 1},
        {1, {"2147483647"}, INT_MAX},
        {1, {"-2147483648"}, INT_MIN},
        {1, {"2147483648"}, 1},
        {1, {"99999999999999999999"}, 1},
        {0, {"5"}, 1},
        {-1, {"5"}, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TEscapeCodes::ParamValue(r.index, &r.params), r.expected)
            << "index " << r.index << " of " << ::testing::PrintToString(r.params);
    EXPECT_EQ(TEscapeCodes::ParamValue(1, nullptr), 1);
}

TEST(EscapeCodes, NamesFollowTheEnumeration) {
    EXPECT_EQ(EscapeCodeName(ecUnknown), "ecUnknown");
    EXPECT_EQ(EscapeCodeName(ecCursorHome), "ecCursorHome");
    EXPECT_EQ(EscapeCodeName(ecTest), "ecTest");
    // Pins the numbering: adding or removing an enumerator before ecTest fails here.
    EXPECT_EQ(static_cast<int>(ecTest), 35);
    for (int i = 0; i < kEscapeCodeCount; ++i) {
        std::string_view name = EscapeCodeName(static_cast<TEscapeCode>(i));
        EXPECT_EQ(name.substr(0, 2), "ec") << i;
    }
    EXPECT_EQ(EscapeCodeName(static_cast<TEscapeCode>(kEscapeCodeCount)), "");
}

TEST(EscapeJson, Strings) {
    struct Row {
        std::string bytes;
        std::string json;
    };
    const Row rows[] = {
        {"[10;20H", R"("[10;20H")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x1b\0\x1f", 3), R"("\u001b\u0000\u001f")"},
        {"\x7f\x80\xe9\xff", R"("\u007f\u0080\u00e9\u00ff")"},
        {" ~", R"(" ~")"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JsonBytes(r.bytes), r.json);
}

TEST(EscapeJson, FeedResultLines) {
    TEscapeCodesVT100 decoder;
    std::vector<std::string> lines;
    // The 0x80 inside the second sequence joins its parameter, and z then ends the sequence as
    // unknown.
    for (char c : std::string("A\x1b[10;20H\xe9\x1b[?1;2\x80z")) {
        FeedResult r = decoder.FeedChar(c);
        if (r == frPending)
            EXPECT_EQ(FeedResultJson(decoder, r), "");
        else
            lines.push_back(FeedResultJson(decoder, r));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"char": 65})",
                         R"({"code": "ecCursorHome", "collected": "[10;20H", "params": ["10", "20"]})",
                         R"({"char": 233})",
                         R"({"code": "ecUnknown", "collected": "[?1;2\u0080z", "params": ["?1", "2\u0080"]})",
                     }));
    // Emptied so that no earlier parameters can show up in the line for a sequence that has none.
    decoder.ParamList().clear();
    for (char c : std::string("\x1b[J"))
        decoder.FeedChar(c);
    EXPECT_EQ(FeedResultJson(decoder, frCode),
              R"({"code": "ecEraseScreenFrom", "collected": "[J", "params": []})");
}

} // namespace
