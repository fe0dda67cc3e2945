#include "station/LabelReprint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "label/ELabel.h"
#include "label/LabelSpooler.h"
#include "station/HeadlessStation.h"
#include "station/LedgerSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"

namespace {

// The record's UTC time as a moment; now when it cannot be read.
std::time_t RecordMoment(const std::string& time) {
    std::tm utc{};
    if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec) != 6)
        return std::time(nullptr);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return timegm(&utc);
}

bool Printable(const std::optional<TRecordLine>& outcome) {
    return outcome && (outcome->event == "sent" || outcome->event == "verified");
}

} // namespace

std::optional<TRecordLine> RecordedOutcome(const std::string& recordPath, const std::string& digits) {
    std::ifstream in(recordPath);
    if (!in)
        throw EMacFile("Cannot read the production record \"" + recordPath + "\": " + std::strerror(errno));
    std::optional<TRecordLine> outcome;
    for (std::string text; std::getline(in, text);) {
        std::optional<TRecordLine> line = ParseRecordLine(text);
        if (!line || line->address != digits) continue;
        if (line->event == "reserved" || line->event.rfind("label-", 0) == 0) continue;
        outcome = std::move(line);
    }
    return outcome;
}

int ReprintLabel(const std::string& address, const TStationOptions& o, const std::string& programFolder,
                 std::shared_ptr<const TLabelOutput> output, std::FILE* err) {
    auto say = [err](const std::string& text) {
        std::fprintf(err, "mac-station: %s\n", text.c_str());
        std::fflush(err);
    };
    std::string digits;
    try {
        digits = LabelDigits(address);
    } catch (const ELabel& e) {
        say(std::string("error: ") + e.what());
        return kExitBadInput;
    }
    const std::string macFile = o.macFile ? *o.macFile : programFolder + TMacFile::kFileName;
    const size_t slash = macFile.rfind('/');
    const std::string record = (slash == std::string::npos ? std::string() : macFile.substr(0, slash + 1)) +
                               TProductionRecord::kFileName;
    std::optional<TRecordLine> outcome;
    std::string unread;
    try {
        outcome = RecordedOutcome(record, digits);
    } catch (const EMacFile& e) {
        unread = e.what();
    }
    // On a ledger, any station's device counts: the ledger knows them all.
    std::string ledger;
    if (!Printable(outcome)) try {
            if (auto line = LedgerLabelLine(o, digits, ledger)) outcome = line;
        } catch (const EAddressSource& e) {
            say(std::string("error: ") + e.what());
            return kExitFailed;
        }
    if (!unread.empty() && ledger.empty() && !Printable(outcome)) {
        say("error: " + unread);
        return kExitBadInput;
    }
    if (!Printable(outcome)) {
        say("error: no label for " + AddressText(digits) + ": " +
            (!unread.empty() ? unread
             : outcome       ? "the record " + record + " shows it as " + outcome->event
                             : "it is not in the record " + record) +
            (ledger.empty() ? "" : ", and " + ledger) +
            "; only an address shown as sent or verified gets one");
        return kExitFailed;
    }
    bool printed = false;
    TLabelSpooler spooler(output, o.label->timeoutMs, [&](const TLabelResult& r) {
        printed = r.printed;
        say(r.printed ? "label " + AddressText(digits) + ": " + r.where
                      : "error: label " + AddressText(digits) + " not printed: " + r.error);
    });
    // The label as it was: the station and the day of the device's outcome.
    spooler.Submit({digits, "", outcome->place.station,
                    LabelDate(RecordMoment(outcome->time), o.label->layout.dateFormat)});
    spooler.Drain();
    return printed ? kExitSent : kExitFailed;
}
