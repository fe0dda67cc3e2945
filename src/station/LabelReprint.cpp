/*
 * Prints the label of an address a second time, provided its last known outcome says a device
 * holds it. ReprintLabel drives the work: it turns the address into digits, finds the production
 * record next to the MAC file, and lets CheckReprint judge the last matching line and look up the
 * serial. When the record is unreadable or refuses, a ledger, if one is set, is asked instead. The
 * accepted outcome line becomes the label's content and goes through the spooler, and a line is
 * added to the record only once the label has printed.
 */
#include "station/LabelReprint.h"

#include "station/SerialBinding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <vector>

#include "label/ELabel.h"
#include "label/LabelSpooler.h"
#include "platform/CalendarTime.h"
#include "station/CheckRecord.h"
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
    // A tm counts years from 1900 and months from 0, so year 2024 becomes 124 and month 3 becomes
    // 2.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return cport::UtcSeconds(utc);
}

} // namespace

std::optional<TRecordLine> RecordedOutcome(const std::string& recordPath, const std::string& digits) {
    std::ifstream in(recordPath);
    if (!in)
        throw EMacFile("Cannot read the production record \"" + recordPath + "\": " + std::strerror(errno));
    std::optional<TRecordLine> outcome;
    // The whole file is read and each match replaces the one before, so the latest line wins.
    // Lines that do not parse are passed over.
    for (std::string text; std::getline(in, text);) {
        std::optional<TRecordLine> line = ParseRecordLine(text);
        if (!line || line->address != digits) continue;
        // Neither a reservation nor a label event tells what the device got. Without this skip, a
        // "label-printed" line after "sent" would become the outcome and block the next reprint.
        if (line->event == "reserved" || line->event.rfind("label-", 0) == 0) continue;
        outcome = std::move(line);
    }
    return outcome;
}

TReprintCheck CheckReprint(const std::string& recordPath, const std::string& digits) {
    TReprintCheck check;
    check.outcome = RecordedOutcome(recordPath, digits);
    if (!check.outcome)
        check.refusal = "it is not in the record " + recordPath;
    else if (check.outcome->event == "sent" && check.outcome->detail == kVerifyingNote)
        // The check of that device never ended here: nothing says it holds the address.
        check.refusal = "the record " + recordPath + " shows it as sent with its check not ended";
    else if (check.outcome->event != "sent" && check.outcome->event != "verified")
        check.refusal = "the record " + recordPath + " shows it as " + check.outcome->event;
    // The serial is looked up even after a refusal. Two or more serials on one address do not tell
    // which board is meant, so the serial then stays empty.
    if (check.outcome) {
        TSerialBinding binding;
        binding.Read(recordPath);
        const std::set<std::string> serials = binding.Serials(digits);
        if (serials.size() == 1) check.serial = *serials.begin(); // "" for a board without one
    }
    return check;
}

TLabelContent ReprintContent(const TRecordLine& outcome, const std::string& dateFormat,
                             const std::string& serial) {
    return {outcome.address, RecordedDevice(outcome), outcome.place.station,
            LabelDate(RecordMoment(outcome.time), dateFormat), serial};
}

// A MAC file "/line/mac.txt" gives the record's name in "/line/"; a plain "mac.txt" gives the bare
// name, which means the current folder.
std::string RecordBeside(const std::string& macFile) {
    const size_t slash = macFile.rfind('/');
    return (slash == std::string::npos ? std::string() : macFile.substr(0, slash + 1)) +
           TProductionRecord::kFileName;
}

namespace {

// An empty word is quoted too, as it would otherwise vanish from the command. A quote inside the
// word closes the quoted text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789@%+=:,./_-") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The label-printed line of a label printed again, in the record of `macFile`'s folder.
void RecordReprint(const std::string& macFile, const std::string& digits,
                   const std::function<void(const std::string&)>& say) {
    const size_t slash = macFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : macFile.substr(0, slash + 1);
    try {
        TProductionRecord record;
        record.Open(folder);
        record.Append({RecordTime(), {HostName(), ""}, digits, kReprintedEvent, 0, 0, kReprintedDetail});
    } catch (const EMacFile& e) {
        // The label is already out, so a record that cannot be opened or written is only told; the
        // exit status stays that of a printed label.
        say(std::string("the label printed again is not in the record: ") + e.what());
    }
}

} // namespace

std::string ReprintCommand(const std::string& digits, const TStationOptions& o) {
    std::string command = "mac-station label " + digits;
    if (o.macFile) command += " --mac-file " + ShellWord(*o.macFile);
    if (!o.label) return command;
    command += " --label " + ShellWord(LabelTargetText(*o.label));
    // Settings are compared as whole texts with those of a default layout, so only the ones that
    // differ lengthen the command.
    const std::vector<std::string> defaults = LabelSettings(TLabelLayout{});
    for (const std::string& setting : LabelSettings(o.label->layout))
        if (std::find(defaults.begin(), defaults.end(), setting) == defaults.end())
            command += " --label-set " + ShellWord(setting);
    if (o.label->timeoutMs != TLabelOptions{}.timeoutMs)
        command += " --label-timeout " + std::to_string(o.label->timeoutMs);
    return command;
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
    // The program folder is joined without a separator, so it must bring its own trailing slash.
    const std::string record = RecordBeside(o.macFile ? *o.macFile : programFolder + TMacFile::kFileName);
    TReprintCheck check;
    std::string unread;
    try {
        check = CheckReprint(record, digits);
    } catch (const EMacFile& e) {
        unread = e.what();
    }
    // On a ledger, any station's device counts: the ledger knows them all.
    std::string ledger;
    // A record that already allows the label is enough, and the ledger is not asked. A line from
    // the ledger clears both the refusal and the read error.
    if (!unread.empty() || !check.Allowed()) try {
            if (auto line = LedgerLabelLine(o, digits, ledger)) {
                check = {line, ""};
                unread.clear();
            }
        } catch (const EAddressSource& e) {
            say(std::string("error: ") + e.what());
            return kExitFailed;
        }
    // No ledger gave an answer here, so the unreadable record is reported as bad input. With a
    // ledger answer, the next block joins both reasons and returns the failed status.
    if (!unread.empty() && ledger.empty()) {
        say("error: " + unread);
        return kExitBadInput;
    }
    if (!unread.empty() || !check.Allowed()) {
        say("error: no label for " + AddressText(digits) + ": " + (!unread.empty() ? unread : check.refusal) +
            (ledger.empty() ? "" : ", and " + ledger) +
            "; only an address shown as sent or verified gets one");
        return kExitFailed;
    }
    bool printed = false;
    // The options must name a label output, as it is used here unchecked. The callback sets the
    // printed flag, which is therefore read only after Drain.
    TLabelSpooler spooler(output, o.label->timeoutMs, [&](const TLabelResult& r) {
        printed = r.printed;
        say(r.printed ? "label " + AddressText(digits) + ": " + r.where
                      : "error: label " + AddressText(digits) + " not printed: " + r.error);
    });
    spooler.Submit(ReprintContent(*check.outcome, o.label->layout.dateFormat, check.serial));
    spooler.Drain();
    if (!printed) return kExitFailed;
    // After a label-failed line, the record's last word on the label is that it printed.
    RecordReprint(o.macFile ? *o.macFile : programFolder + TMacFile::kFileName, digits,
                  [&](const std::string& text) { say(text); });
    return kExitSent;
}
