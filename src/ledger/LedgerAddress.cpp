/*
 * Converts between the text of a MAC address and its 48-bit number, most significant digit first,
 * so that parsing the twelve digits MacAddressDigits writes gives the same number back.
 */
#include "ledger/LedgerAddress.h"

std::optional<uint64_t> ParseMacAddress(const std::string& text) {
    uint64_t value = 0;
    int digits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool separator = (c == ':' || c == '-') && digits % 2 == 0 && digits > 0 && digits < 12;
        if (separator) {
            if (text.size() != 17) return std::nullopt;
            continue;
        }
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0 || ++digits > 12) return std::nullopt;
        value = value << 4 | uint64_t(v);
    }
    if (digits != 12) return std::nullopt;
    return value;
}

std::string MacAddressDigits(uint64_t address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(12, '0');
    // Fills from the last digit, the lowest four bits, to the first; bits above the 48th are
    // dropped.
    for (int i = 11; i >= 0; --i, address >>= 4)
        text[size_t(i)] = kHex[address & 15];
    return text;
}
