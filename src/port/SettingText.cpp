/*
 * Turns setting values into fixed texts and back. Each enumeration has one table indexed by its
 * ordinal: TextOf reads the entry at that place, and ParseWith searches the same table and turns
 * the place found back into the enumerator. Booleans and single characters have their own pairs of
 * functions.
 */
#include "port/SettingText.h"

#include <array>

#include "platform/IntegerText.h"

namespace cport {

namespace {

// The entries of this and the following tables must stand in the order of their enumerations in
// ComTypes.h, because the index is the value. An entry added or moved on one side only would shift
// the meaning of those after it.
constexpr std::array<const char*, 16> kBaudRateTexts{"Custom", "110",    "300",    "600",   "1200",  "2400",
                                                     "4800",   "9600",   "14400",  "19200", "38400", "56000",
                                                     "57600",  "115200", "128000", "256000"};
constexpr std::array<const char*, 3> kStopBitsTexts{"1", "1.5", "2"};
constexpr std::array<const char*, 4> kDataBitsTexts{"5", "6", "7", "8"};
constexpr std::array<const char*, 5> kParityTexts{"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<const char*, 4> kFlowControlTexts{"Hardware", "Software", "None", "Custom"};
constexpr std::array<const char*, 3> kDTRControlTexts{"Disable", "Enable", "Handshake"};
constexpr std::array<const char*, 4> kRTSControlTexts{"Disable", "Enable", "Handshake", "Toggle"};

// One algorithm over every table: the first text equal after upper-casing wins.
template <typename E, size_t N>
E ParseWith(const std::array<const char*, N>& table, const std::string& text, E fallback) {
    // Both sides are upper-cased, so the tables may keep mixed case: "odd" and "Odd" both become
    // "ODD", match index 1 and give prOdd.
    const std::string wanted = AsciiUpper(text);
    for (size_t i = 0; i < N; ++i)
        if (AsciiUpper(table[i]) == wanted) return static_cast<E>(i);
    return fallback;
}

template <size_t N> std::string TextOf(const std::array<const char*, N>& table, int ordinal) {
    // An ordinal outside the table, such as a value cast from a stray integer, gives the empty
    // text instead of reading past the end.
    return ordinal >= 0 && size_t(ordinal) < N ? table[size_t(ordinal)] : "";
}

} // namespace

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

std::string BaudRateText(TBaudRate value) {
    return TextOf(kBaudRateTexts, value);
}
TBaudRate ParseBaudRate(const std::string& text) {
    return ParseWith(kBaudRateTexts, text, br9600);
}
std::string StopBitsText(TStopBits value) {
    return TextOf(kStopBitsTexts, value);
}
TStopBits ParseStopBits(const std::string& text) {
    return ParseWith(kStopBitsTexts, text, sbOneStopBit);
}
std::string DataBitsText(TDataBits value) {
    return TextOf(kDataBitsTexts, value);
}
TDataBits ParseDataBits(const std::string& text) {
    return ParseWith(kDataBitsTexts, text, dbEight);
}
std::string ParityText(TParityBits value) {
    return TextOf(kParityTexts, value);
}
TParityBits ParseParity(const std::string& text) {
    return ParseWith(kParityTexts, text, prNone);
}
std::string FlowControlText(TFlowControl value) {
    return TextOf(kFlowControlTexts, value);
}
TFlowControl ParseFlowControl(const std::string& text) {
    return ParseWith(kFlowControlTexts, text, fcCustom);
}
std::string DTRControlText(TDTRFlowControl value) {
    return TextOf(kDTRControlTexts, value);
}
TDTRFlowControl ParseDTRControl(const std::string& text) {
    return ParseWith(kDTRControlTexts, text, dtrDisable);
}
std::string RTSControlText(TRTSFlowControl value) {
    return TextOf(kRTSControlTexts, value);
}
TRTSFlowControl ParseRTSControl(const std::string& text) {
    return ParseWith(kRTSControlTexts, text, rtsDisable);
}

std::string BoolText(bool value) {
    return value ? "Yes" : "No";
}
bool ParseBool(const std::string& text) {
    return AsciiUpper(text) == "YES";
}

std::string CharText(char value) {
    // Going through unsigned char keeps codes from 128 up positive where char is signed: byte 0xE9
    // becomes 233 and is written as "#233", not as a negative number.
    const unsigned code = static_cast<unsigned char>(value);
    if (code >= 33 && code <= 127) return std::string(1, value);
    // Appended rather than concatenated: GCC 12 warns wrongly (-Wrestrict) on "#" + string at -O3.
    std::string text = "#";
    text += std::to_string(code);
    return text;
}

char ParseChar(const std::string& text) {
    if (text.empty()) return 0;
    // A lone "#" is the character itself, which is how CharText writes code 35; only a longer text
    // starting with "#" is read as a number.
    if (text[0] != '#' || text.size() == 1) return text[0];
    const auto number = TextToInt(std::string_view(text).substr(1));
    // "#13" gives code 13, and "#300" gives 44, as 300 & 0xFF drops the higher bits.
    return number ? static_cast<char>(static_cast<unsigned char>(*number & 0xFF)) : 0;
}

} // namespace cport
