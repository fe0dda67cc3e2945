#pragma once
// The IEEE block an address belongs to, from the registry's lists that Debian's ieee-data
// installs (oui.csv for MA-L, mam.csv for MA-M, oui36.csv for MA-S, iab.csv): the most
// specific listing wins, since the registration authority's own MA-L parents the MA-M and
// MA-S blocks cut from it. An address in no listing, or on a machine without the lists, is
// taken as a 24-bit block (its lower half), and the block says why.
//
// A lookup maps the lists it needs and searches their bytes in place for the one assignment
// it wants (most specific first, stopping at the first found), so a start stays quick;
// nothing is kept between lookups.
#include <cstdint>
#include <string>

struct TIeeeBlock {
    std::string first, last; // twelve upper-case hexadecimal digits each
    std::string registry;    // "MA-L", "MA-M", "MA-S" or "IAB"; empty when in no listing
    std::string owner;       // as listed; empty when in no listing
    std::string listDate;    // "2022-08-27": when the lists were made; empty without lists
    std::string unlisted;    // why it is taken as a 24-bit block; empty when listed

    std::uint64_t Size() const;
    bool Contains(const std::string& address) const { return address >= first && address <= last; }
};

extern const char* const kIeeeDataFolder; // "/usr/share/ieee-data/"

// The block of `address` (twelve upper-case hexadecimal digits). Never raises: a list that
// cannot be read counts as absent, and the block says so.
TIeeeBlock FindIeeeBlock(const std::string& address, const std::string& folder = kIeeeDataFolder);

// The block as the operator is shown it: its range, its size, its owner and the list's date.
std::string IeeeBlockText(const TIeeeBlock& block);

// The lowest bit of the first byte: a group address, never a device's own.
bool IsMulticastAddress(const std::string& address);
// The second-lowest bit of the first byte: assigned locally, in no IEEE block.
bool IsLocallyAdministered(const std::string& address);
