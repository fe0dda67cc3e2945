#pragma once
// The one name of a station, in its record lines, the ledger, the journal's file and on its
// labels: the name chosen (`mac-station --station NAME`, or the stored setting of
// `ledger use --station`), else the host name and the port ("bench1:ttyUSB0", see
// DefaultStationName), so that several stations on one host stay apart.
#include <string>

std::string StationName(const std::string& chosen, const std::string& devicePath);

// The name stored for this user (`ledger use --station`); empty when none or unreadable.
std::string StoredStationName();
