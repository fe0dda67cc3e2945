#pragma once
// A device check in the production record: its own event line after the "sent" line
// ("verified", "mismatch" or "unverified"), the record's eight columns kept, what the
// device said in the detail:
//
//   ...,001122AABBCC,sent,19,19,verifying
//   ...,001122AABBCC,mismatch,19,19,reported=001122AABBCE; device=SN-0042
//   ...,001122AABBCE,mismatch,0,19,sent=001122AABBCC; device=SN-0042; in a device
//
// A mismatch that names another address of the range puts that address in the record too:
// a device holds it now. A "sent" line still "verifying" as the last line of a record means
// the station stopped before the check ended; it is settled as unverified at the next start.
#include <optional>
#include <string>
#include <vector>

#include "station/DeviceCheck.h"
#include "station/ProductionRecord.h"

// "reported=...; device=..." and, for unverified, why.
std::string CheckDetail(const TCheckResult& result);

// The device's identity a "sent" or check line of the record kept ("device=..." in its
// detail, before the transcript's word); empty when it has none.
std::string RecordedDevice(const TRecordLine& line);
std::string DetailDevice(const std::string& event, const std::string& detail);

// Where the transcript's word begins in a detail; it is always the last.
inline constexpr const char* kTranscriptKey = "; transcript=";

// The lines a check adds: its result, and for a mismatch whose reported address is of the
// range (`inRange`), a line for that address.
//
// A "verified" line needs no flush of its own: until a later line is flushed, a power cut
// that loses it leaves "sent ... verifying" last, which the next start settles as unverified.
// Every other check line is flushed (CheckLineFlushed).
std::vector<TRecordLine> CheckRecordLines(const TCheckResult& result, bool inRange);

bool CheckLineFlushed(const TRecordLine& line);

// Whether `reported` is of the range of mac.txt's `address`: the same upper half.
bool SameMacFileRange(const std::string& address, const std::string& reported);

// The line that settles a check a stop cut short, when `last` (the record's last line at
// its opening) is a "sent" line still verifying.
std::optional<TRecordLine> UnsettledCheckLine(const std::optional<TRecordLine>& last);
