#pragma once
// The keys and typed values of one registry root, and their REGEDIT4 text form:
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Quorvel\ComPort]
//   "Port"="/dev/ttyUSB0"
//   "CustomBaudRate"=dword:0003d090
// Key and value names compare without regard to the letter case of a to z.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cport {

enum RegValueType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

// Strings hold their text without a terminating zero; a REG_DWORD holds four
// little-endian bytes; any other type holds its bytes as they are.
struct RegValue {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::string data;
};

struct RegKey {
    std::string name;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<RegKey>> subkeys;

    RegKey* FindSubkey(std::string_view n) const;
    RegKey& SubkeyOrNew(std::string_view n);
    const RegValue* FindValue(std::string_view n) const;
    void SetValue(RegValue value);
};

bool SameRegName(std::string_view a, std::string_view b);

// One value into RegEnumValue's buffers (see Registry.h): ERROR_MORE_DATA when the name or
// the data does not fit, the sizes as that call gives them.
long EnumValueOut(const RegValue& value, char* name, std::uint32_t* nameSize, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* dataSize);
// Splits a key path at "\", dropping empty segments.
std::vector<std::string> SplitRegPath(std::string_view path);

// Parses the file of the root named `rootName`; nullopt and a reason (with the line
// number) when the text is damaged. An empty text is an empty root.
std::optional<RegKey> ParseRegistryText(std::string_view text, const std::string& rootName,
                                        std::string* error);
std::string FormatRegistryText(const RegKey& root, const std::string& rootName);

std::string DwordBytes(std::uint32_t value);
std::uint32_t DwordOf(const std::string& bytes); // the first four bytes, little-endian

} // namespace cport
