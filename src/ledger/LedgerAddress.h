#pragma once
// MAC addresses as the ledger keeps them: 48-bit numbers, shown as twelve upper-case hex digits.
#include <cstdint>
#include <optional>
#include <string>

// "001122AABBCC", "00:11:22:aa:bb:cc" or "00-11-22-AA-BB-CC"; none for anything else.
std::optional<uint64_t> ParseMacAddress(const std::string& text);
// Twelve upper-case hex digits, as in mac.txt.
std::string MacAddressDigits(uint64_t address);
