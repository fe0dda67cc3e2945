/*
 * Sorts each record line's address, as an integer, into containers by its event, and answers from
 * them whether it may have gone out. Until Settle runs, spent addresses gather in a plain vector;
 * Settle sorts it, and later ones go to a hash set instead. The lookups consult both stores and
 * the open reservations, so they answer correctly in either phase.
 */
#include "station/RecordIndex.h"

#include <algorithm>

namespace {

// The events after which an address is certainly in no device: nothing of it went out. A
// label's events say nothing either way.
bool LeftNoDevice(const std::string& event) {
    return event == "given-back" || event == "no-answer" || event.rfind("label-", 0) == 0;
}

} // namespace

// Each digit shifts in four bits, so twelve fill 48 bits and cannot overflow: "00000000001F" gives
// 31.
std::optional<std::uint64_t> AddressValue(const std::string& digits) {
    if (digits.size() != 12) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | std::uint64_t(d);
    }
    return value;
}

void TRecordIndex::Take(const std::string& address, const std::string& event, const std::string& line) {
    const std::optional<std::uint64_t> value = AddressValue(address);
    if (!value) return;
    if (event == "reserved") {
        open_[*value].push_back(line);
        return;
    }
    // Any other event settles the latest reservation of the address.
    auto open = open_.find(*value);
    // An emptied entry must be erased, because MayBeInDevice takes the mere presence of the key as
    // an open reservation.
    if (open != open_.end()) {
        open->second.pop_back();
        if (open->second.empty()) open_.erase(open);
    }
    // A device that held an address already stored none of this one: it goes back as given-back.
    if (event == "given-back" || event == "no-answer" || event == "already-set") givenBack_.insert(*value);
    if (LeftNoDevice(event) || event == "already-set") return;
    // Appending to the sorted vector would break its binary search.
    if (sorted_)
        recent_.insert(*value);
    else
        spent_.push_back(*value);
}

void TRecordIndex::Settle() {
    std::sort(spent_.begin(), spent_.end());
    spent_.erase(std::unique(spent_.begin(), spent_.end()), spent_.end());
    spent_.shrink_to_fit();
    sorted_ = true;
}

void TRecordIndex::Clear() {
    spent_.clear();
    recent_.clear();
    open_.clear();
    givenBack_.clear();
    sorted_ = false;
}

bool TRecordIndex::MayBeInDevice(std::uint64_t address) const {
    if (open_.count(address) || recent_.count(address)) return true;
    if (sorted_) return std::binary_search(spent_.begin(), spent_.end(), address);
    return std::find(spent_.begin(), spent_.end(), address) != spent_.end();
}

// Text that is not an address gives false.
bool TRecordIndex::MayBeInDevice(const std::string& address) const {
    const std::optional<std::uint64_t> value = AddressValue(address);
    return value && MayBeInDevice(*value);
}

std::vector<std::string> TRecordIndex::Unsettled() const {
    std::vector<std::string> lines;
    for (const auto& [address, reservations] : open_)
        lines.insert(lines.end(), reservations.begin(), reservations.end());
    return lines;
}

// Take leaves an address in givenBack_ when it is spent later, so each is checked again here: one
// given back, then reserved and sent, is left out.
std::vector<std::uint64_t> TRecordIndex::GivenBack() const {
    std::vector<std::uint64_t> free;
    for (std::uint64_t address : givenBack_)
        if (!MayBeInDevice(address)) free.push_back(address);
    return free;
}
