#pragma once
// mac-station label ADDRESS: prints an address's label again, only when the production
// record shows the address's last outcome as sent (or verified): a label never names an
// address that no device holds.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "label/LabelOutput.h"
#include "station/ProductionRecord.h"
#include "station/StationOptions.h"

// The line of the last outcome the record at `recordPath` shows for the twelve digits
// (label events left out), or none when the address is not in it. Raises EMacFile when it
// cannot be read.
std::optional<TRecordLine> RecordedOutcome(const std::string& recordPath, const std::string& digits);

// Checks the record beside the MAC file of the options, prints the label within the
// label's time, and returns the exit status (0 printed, 1 not printed, 2 bad input).
int ReprintLabel(const std::string& address, const TStationOptions& options, const std::string& programFolder,
                 std::shared_ptr<const TLabelOutput> output, std::FILE* err);
