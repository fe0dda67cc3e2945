#pragma once
// A label printed again (mac-station label ADDRESS, the window's "다시 인쇄"), only when the
// production record shows the address's last outcome as sent (or verified): a label never
// names an address that no device holds. The label says what it said the first time: the
// station, the day and the device's identity the record kept.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "label/LabelContent.h"
#include "label/LabelOutput.h"
#include "station/ProductionRecord.h"
#include "station/StationOptions.h"

// The line of the last outcome the record at `recordPath` shows for the twelve digits
// (label events left out), or none when the address is not in it. Raises EMacFile when it
// cannot be read.
std::optional<TRecordLine> RecordedOutcome(const std::string& recordPath, const std::string& digits);

// The record's answer to "may this address's label be printed again".
struct TReprintCheck {
    std::optional<TRecordLine> outcome; // the address's last outcome, when it has one
    std::string refusal;                // why not, in words; empty when it may
    std::string serial = {};            // the board's scanned serial its hand-outs named
    bool Allowed() const { return refusal.empty(); }
};

// Allowed when the address's last outcome is "verified", or "sent" with no check still
// pending on it. Raises EMacFile when the record cannot be read.
TReprintCheck CheckReprint(const std::string& recordPath, const std::string& digits);

// The label of a record's outcome line: its station, its day in `dateFormat`, and the
// identity its detail kept.
TLabelContent ReprintContent(const TRecordLine& outcome, const std::string& dateFormat,
                             const std::string& serial = "");

// A label printed again that came out is this line in the record, whichever front end printed
// it: after a label-failed line, the record's last word on the label. It settles nothing of the
// address.
inline constexpr char kReprintedEvent[] = "label-printed";
inline constexpr char kReprintedDetail[] = "reprint";

// The production record that belongs to a MAC file: the one in its folder.
std::string RecordBeside(const std::string& macFile);

// The command that prints the label of `digits` again as this station would: its label output,
// the layout settings and time that differ from the defaults, and its MAC file when one was
// named; words a shell would split are quoted.
std::string ReprintCommand(const std::string& digits, const TStationOptions& options);

// Checks the record beside the MAC file of the options, prints the label within the
// label's time, and returns the exit status (0 printed, 1 not printed, 2 bad input). A label
// printed is a "label-printed" line (detail "reprint") in that record when no running
// station holds it, which is said otherwise; it settles nothing of the address.
int ReprintLabel(const std::string& address, const TStationOptions& options, const std::string& programFolder,
                 std::shared_ptr<const TLabelOutput> output, std::FILE* err);
