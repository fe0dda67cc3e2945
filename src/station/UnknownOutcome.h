#pragma once
// An address this station burnt because it could not know the outcome: the program stopped
// between the reservation and the outcome (settled "failed" at the next start), or a
// dialogue lost its board after the address went out. Such an address may be in the board
// that is back on the line now; when that board says it holds it, it is that board's own.
// A board's own failure line (a save that failed) is no such case: its outcome was known.
#include <string>

// The detail words of a dialogue's outcome it could not know.
inline constexpr const char* kOutcomeUnknown = "the outcome is unknown";

// Whether a "failed" line's detail says its outcome was unknown.
bool OutcomeWasUnknown(const std::string& detail);

// Whether the record at `recordPath` shows the twelve digits' last outcome as "failed" with
// its outcome unknown, at `station`. Raises EMacFile when the record cannot be read.
bool BurntWithOutcomeUnknown(const std::string& recordPath, const std::string& station,
                             const std::string& digits);
