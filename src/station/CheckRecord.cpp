/*
 * Turns the outcome of a device check into lines of the production record and reads such lines
 * back. CheckRecordLines writes a detail through CheckDetail, and RecordedDevice takes the
 * identity out of one again, so the "; " and "device=" marks must stay the same in both.
 * UnsettledCheckLine goes through the same path to close a check that a stop cut short.
 */
#include "station/CheckRecord.h"

#include "station/MacText.h"

std::string CheckDetail(const TCheckResult& result) {
    std::string detail = "reported=" + result.reported + "; device=" + result.device;
    if (!result.why.empty()) detail += "; " + result.why;
    return detail;
}

std::string RecordedDevice(const TRecordLine& line) {
    // A sent line's detail is the identity alone; a check line's ends with it unless an
    // unverified one says why after it. An identity may itself hold "; ", so it runs to the
    // end of a sent or verified line.
    const std::string& d = line.detail;
    // The mark is either at the very start or after "; ". In "reported=001122AABBCE;
    // device=SN-0042; in a device" the value starts after the "=" of "device=" and ends at the
    // next "; ", giving "SN-0042".
    size_t at = d.rfind("device=", 0) == 0 ? 0 : d.find("; device=");
    if (at == std::string::npos) return "";
    at = d.find('=', at) + 1;
    if (line.event == "sent" || line.event == CheckOutcomeText(TCheckOutcome::Verified)) return d.substr(at);
    const size_t end = d.find("; ", at);
    return d.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::vector<TRecordLine> CheckRecordLines(const TCheckResult& result, bool inRange) {
    const std::string time = RecordTime();
    std::vector<TRecordLine> lines{{time, result.place, result.address, CheckOutcomeText(result.outcome),
                                    result.sent, result.total, CheckDetail(result)}};
    // The second line is filed under the reported address and counts 0 bytes sent, since the data
    // went out for the other address.
    if (result.outcome == TCheckOutcome::Mismatch && inRange)
        lines.push_back({time, result.place, result.reported, CheckOutcomeText(result.outcome), 0,
                         result.total,
                         "sent=" + result.address + "; device=" + result.device + "; in a device"});
    return lines;
}

bool CheckLineFlushed(const TRecordLine& line) {
    return line.event != CheckOutcomeText(TCheckOutcome::Verified);
}

// The length tests come first because a report may be kept as printed, at any length. 001122AABBCC
// and 001122AABBCE share 001122, so they match.
bool SameMacFileRange(const std::string& address, const std::string& reported) {
    return address.size() == 12 && reported.size() == 12 && ParseMacText(reported) &&
           address.compare(0, 6, reported, 0, 6) == 0;
}

std::optional<TRecordLine> UnsettledCheckLine(const std::optional<TRecordLine>& last) {
    if (!last || last->event != "sent" || last->detail != kVerifyingNote) return std::nullopt;
    // The outcome stays at its default, Unverified, and the identity stays empty.
    TCheckResult result;
    result.address = last->address;
    result.place = last->place;
    result.sent = last->sent;
    result.total = last->total;
    result.why = "the station stopped before the device reported";
    TRecordLine line = CheckRecordLines(result, false).front();
    return line;
}
