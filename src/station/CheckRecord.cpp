#include "station/CheckRecord.h"

#include "station/MacText.h"

std::string CheckDetail(const TCheckResult& result) {
    std::string detail = "reported=" + result.reported + "; device=" + result.device;
    if (!result.why.empty()) detail += "; " + result.why;
    if (!result.note.empty()) detail += "; " + result.note;
    return detail;
}

std::string DetailDevice(const std::string& event, const std::string& d) {
    // The detail is "key=value" pairs joined by "; ", an unverified line's why among them.
    // An identity may itself hold "; ": on a sent or verified line it runs to the
    // transcript's word, which comes last, or to the end.
    size_t at = d.rfind("device=", 0) == 0 ? 0 : d.find("; device=");
    if (at == std::string::npos) return "";
    at = d.find('=', at) + 1;
    size_t end = std::string::npos;
    if (event == "sent" || event == CheckOutcomeText(TCheckOutcome::Verified)) {
        end = d.rfind(kTranscriptKey);
        if (end != std::string::npos && end < at) end = std::string::npos;
    } else {
        end = d.find("; ", at);
    }
    return d.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string RecordedDevice(const TRecordLine& line) {
    return DetailDevice(line.event, line.detail);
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
