/*
 * Finds which IEEE assignment covers a MAC address and words the result for the operator.
 * FindIeeeBlock first sets the 24-bit range as a default, then tries the lists from the longest
 * prefix to the shortest; a hit narrows the range and fills in the owner. Each list is searched as
 * raw text for the prefix between commas, and a hit counts only in the assignment column. An empty
 * registry marks an unlisted block, and IeeeBlockText then prints the reason instead of an owner.
 */
#include "platform/IeeeBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unistd.h>

#include "platform/CalendarTime.h"
#include "platform/FileCalls.h"
#include "platform/MappedFile.h"
#include "platform/UniqueFd.h"

const char* const kIeeeDataFolder = "/usr/share/ieee-data/";

namespace {

struct TListing {
    const char* file;
    // Also the first column of the list's lines, which FindAssignment checks in front of a hit.
    const char* registry;
    size_t digits; // of the assignment: the block's fixed part
};

// Most specific first: the first listing that holds the address's prefix is its block.
constexpr TListing kListings[] = {
    {"oui36.csv", "MA-S", 9}, {"iab.csv", "IAB", 9}, {"mam.csv", "MA-M", 7}, {"oui.csv", "MA-L", 6}};

// The start of a small file (the lists' date stamp).
bool ReadStamp(const std::string& path, std::string& out) {
    cport::UniqueFd fd(cport::OpenFile(path, cport::kFileRead));
    if (fd.Get() < 0) return false;
    char buf[64];
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) return false;
    out.assign(buf, size_t(n));
    return true;
}

// The CSV field that starts at `at`, quotes undone.
std::string Field(std::string_view text, size_t at) {
    std::string out;
    if (at < text.size() && text[at] == '"') {
        for (size_t i = at + 1; i < text.size(); ++i) {
            // Inside quotes a doubled quote stands for one and a single one ends the field: "A
            // ""B"" C" gives A "B" C. Commas in between belong to the text.
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    out += '"';
                    ++i;
                    continue;
                }
                break;
            }
            out += text[i];
        }
    } else {
        for (size_t i = at; i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r'; ++i)
            out += text[i];
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The owner of the assignment `prefix` in one list's text; none when it is not there.
bool FindAssignment(std::string_view text, const TListing& listing, const std::string& prefix,
                    std::string& owner) {
    // The comma on each side keeps the prefix from matching inside a longer number or an owner's
    // name.
    const std::string needle = "," + prefix + ",";
    const std::string_view registry = listing.registry;
    // Portable and as quick as memmem on the lists' sizes.
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    auto find = [&](size_t from) -> size_t {
        if (from >= text.size()) return std::string_view::npos;
        const auto hit = std::search(text.begin() + std::ptrdiff_t(from), text.end(), searcher);
        return hit == text.end() ? std::string_view::npos : size_t(hit - text.begin());
    };
    // The search resumes one character on, not after the whole match, because the comma that ends
    // one match may begin the next.
    for (size_t at = find(0); at != std::string_view::npos; at = find(at + 1)) {
        // Only as the assignment column of a line: right after the line's registry word.
        const size_t lineStart = at >= registry.size() ? at - registry.size() : std::string_view::npos;
        // For the line MA-L,001122,Owner the hit is the comma at offset 4, so the line starts at
        // 0, and the text there must be the registry word. A start other than 0 must follow a
        // newline. The same digits in a name or address column fail this test.
        if (lineStart == std::string_view::npos || text.substr(lineStart, registry.size()) != registry ||
            (lineStart > 0 && text[lineStart - 1] != '\n'))
            continue;
        // The needle includes the comma after the assignment, so the owner's field starts right
        // behind it.
        owner = Field(text, at + needle.size());
        return true;
    }
    return false;
}

std::string ListDate(const std::string& folder) {
    std::string stamp;
    time_t when = 0;
    // The stamp holds seconds since the epoch; without one, the modification time of oui.csv
    // stands in for it.
    if (ReadStamp(folder + ".lastupdate", stamp) && !stamp.empty()) {
        when = time_t(std::strtoll(stamp.c_str(), nullptr, 10));
    } else {
        cport::TFileStatus st;
        if (cport::StatusOfPath(folder + "oui.csv", st) == 0) when = time_t(st.modified);
    }
    if (when <= 0) return "";
    tm utc{};
    cport::UtcParts(when, utc);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
    return buf;
}

// Control characters become '?', so a listed name cannot break the line it is shown in; bytes from
// 0x80 up pass unchanged, which keeps UTF-8 names whole.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        out += c < 0x20 || c == 0x7f ? '?' : char(c);
    return out;
}

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion never shifts the places still to come: 16777216
    // becomes 16777,216 and then 16,777,216.
    for (size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
}

std::string Colons(const std::string& address) {
    std::string text;
    for (size_t i = 0; i < address.size(); i += 2)
        text += (i ? ":" : "") + address.substr(i, 2);
    return text;
}

// An address of fewer than two characters gives 0, which makes both bit tests below false.
int FirstByte(const std::string& address) {
    return address.size() >= 2 ? int(std::strtol(address.substr(0, 2).c_str(), nullptr, 16)) : 0;
}

} // namespace

// Both ends belong to the block, hence the 1: six fixed digits leave 16777216 addresses, seven
// leave 1048576 and nine leave 4096.
std::uint64_t TIeeeBlock::Size() const {
    return std::strtoull(last.c_str(), nullptr, 16) - std::strtoull(first.c_str(), nullptr, 16) + 1;
}

bool IsMulticastAddress(const std::string& address) {
    return (FirstByte(address) & 0x01) != 0;
}

bool IsLocallyAdministered(const std::string& address) {
    return (FirstByte(address) & 0x02) != 0;
}

TIeeeBlock FindIeeeBlock(const std::string& address, const std::string& folderIn) {
    const std::string folder = folderIn.empty() || folderIn.back() == '/' ? folderIn : folderIn + "/";
    TIeeeBlock block;
    // Keeps the first `digits` digits and fills up to twelve: for 001122334455, 7 digits give
    // 001122300000 to 0011223FFFFF.
    auto span = [&](size_t digits) {
        block.first = address.substr(0, digits) + std::string(12 - digits, '0');
        block.last = address.substr(0, digits) + std::string(12 - digits, 'F');
    };
    span(6);
    const std::string asWhole = "; it is taken as a 24-bit block";
    // Decided before a list is opened, as such an address is not the registry's to assign; the
    // block then carries no list date.
    if (IsLocallyAdministered(address)) {
        block.unlisted =
            "a locally administered address (bit 1 of its first byte is set), in no IEEE block" + asWhole;
        return block;
    }
    // Tells the two unlisted cases apart: no list could be read, or those read do not hold the
    // prefix.
    bool anyList = false;
    for (const TListing& listing : kListings) {
        const cport::TMappedFile list(folder + listing.file);
        if (!list.Found()) continue;
        anyList = true;
        std::string owner;
        if (FindAssignment(list.Text(), listing, address.substr(0, listing.digits), owner)) {
            // Replaces the 24-bit default with the range this registry hands out.
            span(listing.digits);
            block.registry = listing.registry;
            block.owner = Printable(owner);
            block.listDate = ListDate(folder);
            return block;
        }
    }
    if (!anyList) {
        block.unlisted =
            "the IEEE lists (Debian's ieee-data, " + folder + ") are not on this machine" + asWhole;
        return block;
    }
    block.listDate = ListDate(folder);
    block.unlisted = "in none of the IEEE lists" +
                     (block.listDate.empty() ? std::string() : " of " + block.listDate) + asWhole;
    return block;
}

std::string IeeeBlockText(const TIeeeBlock& block) {
    std::string text = "MAC block " + Colons(block.first) + " to " + Colons(block.last) + " (" +
                       Grouped(block.Size()) + " addresses): ";
    if (block.registry.empty()) return text + block.unlisted;
    return text + block.registry + " of " + (block.owner.empty() ? "an unnamed owner" : block.owner) +
           (block.listDate.empty() ? "" : ", IEEE list of " + block.listDate);
}
