#pragma once
// Which addresses the production record shows as possibly in a device, kept current line by
// line, so that every reservation can be checked against the whole record without reading
// it again.
//
// An address may be in a device once any hand-out of it had an event other than
// "given-back", "no-answer", "already-set" or a label's ("label-failed", "label-printed"): "sent", "short",
// "failed", and the events of verification and the ledger; or while a "reserved" line of it has no outcome
// yet (a crash may have cut it off after "S"). Such an address is never handed out again.
//
// Built once when the record opens (sorted, 8 bytes per address that went out), then each
// appended line updates it in constant time. One thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

// The 48-bit value of twelve upper-case hexadecimal digits; none for anything else.
std::optional<std::uint64_t> AddressValue(const std::string& digits);

class TRecordIndex {
public:
    // Takes one line of the record, in the record's order: its address and event, and the
    // whole line as written (kept while it is a reservation without an outcome).
    void Take(const std::string& address, const std::string& event, const std::string& line);
    // Once the record has been read through: sorts what went out for the lookups.
    void Settle();
    void Clear();

    bool MayBeInDevice(std::uint64_t address) const;
    bool MayBeInDevice(const std::string& address) const;
    // The lines of the reservations that have no outcome, oldest first within an address.
    std::vector<std::string> Unsettled() const;
    // The addresses whose every hand-out was given back (nothing of them went out): free
    // to be handed out again, in ascending order.
    std::vector<std::uint64_t> GivenBack() const;

private:
    std::vector<std::uint64_t> spent_;                       // sorted once read through; may hold repeats
    std::unordered_set<std::uint64_t> recent_;               // spent since
    std::map<std::uint64_t, std::vector<std::string>> open_; // reservations awaiting an outcome
    std::set<std::uint64_t> givenBack_;                      // had a give-back; may be spent since
    bool sorted_ = false;
};
