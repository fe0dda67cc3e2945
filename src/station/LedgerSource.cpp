/*
 * Gives a station its addresses from a shared ledger and keeps the MAC file, the production record
 * beside it and the ledger station with its journal in step. Open brings them up in that order and
 * Close ends them in reverse. In between, ReserveFor fills a hold, RetryFor keeps it for another
 * try and FinishFor empties it, while Settle reports a device's check. Outcomes and checks go to
 * the record first and then to the ledger through WriteAfterRecord, which picks the error to
 * raise. Calls that may wait for the server pass through Call. LedgerLabelLine stands apart and
 * looks up one address without a station.
 */
#include "station/LedgerSource.h"

#include "station/BoardSerial.h"

#include <atomic>
#include <exception>
#include <thread>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "ledger/PrintableText.h"
#include "ledger/RangeCheck.h"
#include "station/CheckRecord.h"

namespace {

// Three outcomes collapse into "returned", since after each of them the address is free again. A
// value outside the list counts as failed, which burns the address rather than risk handing it out
// twice.
TLedgerOutcome LedgerOutcome(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Sent: return TLedgerOutcome::loSent;
    case TOutcome::Short: return TLedgerOutcome::loShort;
    case TOutcome::Failed: return TLedgerOutcome::loFailed;
    case TOutcome::GivenBack:
    case TOutcome::NoAnswer:
    case TOutcome::AlreadySet: return TLedgerOutcome::loReturned;
    }
    return TLedgerOutcome::loFailed;
}

// A value outside the list counts as unverified, so that it never passes for a good check.
TLedgerCheck LedgerCheck(TCheckOutcome outcome) {
    switch (outcome) {
    case TCheckOutcome::Verified: return TLedgerCheck::lcVerified;
    case TCheckOutcome::Mismatch: return TLedgerCheck::lcMismatch;
    case TCheckOutcome::Unverified: return TLedgerCheck::lcUnverified;
    }
    return TLedgerCheck::lcUnverified;
}

// The identity in a "sent" line's detail ("device=..."), when no check follows.
std::string DeviceOf(const std::string& detail) {
    return DetailDevice("sent", detail);
}

} // namespace

TLedgerSource::TLedgerSource(TLedgerSettings settings, std::string station, std::string folder)
    : folder_(std::move(folder)), settings_(std::move(settings)), stationName_(std::move(station)) {}

TLedgerSource::~TLedgerSource() {
    Close();
}

std::string TLedgerSource::Describe() const {
    std::string where;
    // The text is for the log, so a connection setting that cannot be described is replaced by a
    // placeholder instead of raising.
    try {
        where = DescribeConnInfo(settings_.conninfo);
    } catch (const ELedger& e) {
        where = "(unusable setting)";
    }
    return "Ledger " + where + ", range " + settings_.range + ", station " + stationName_ + ", lease " +
           std::to_string(settings_.lease);
}

std::vector<std::string> TLedgerSource::Open() {
    Close();
    file_.Open(folder_);
    std::vector<std::string> notes;
    try {
        notes = record_.Open(folder_);
        // The last line is examined before SettleUnfinished runs, because a line added there would
        // change which one is last.
        if (auto line = UnsettledCheckLine(record_.LastLine())) record_.Append(*line);
        std::vector<std::string> settled = record_.SettleUnfinished();
        notes.insert(notes.end(), settled.begin(), settled.end());
        std::vector<std::string> more;
        // The notes of this block go into a list of their own and join the others after the call,
        // which may run on a helper thread.
        Call([&] {
            const std::string journals = JournalFolder();
            // The separator is added only where it is missing: "/line" gets one, "/line/" does
            // not, and an empty folder leaves a bare file name.
            const std::string macFile =
                folder_ + (folder_.empty() || folder_.back() == '/' ? "" : "/") + TMacFile::kFileName;
            station_ = std::make_unique<TLedgerStation>(settings_, stationName_, journals, macFile);
            const std::string beside =
                folder_ + (folder_.empty() || folder_.back() == '/' ? "" : "/") + TLedgerStation::kOldJournal;
            // The journal beside the MAC file is merged, and one under an earlier name taken over,
            // before the station opens, so that Open already finds their entries.
            MergeOldJournal(beside, station_->Path());
            if (!earlierName_.empty())
                if (auto note =
                        TLedgerStation::TakeOver(settings_, earlierName_, stationName_, journals, macFile))
                    more.push_back(*note);
            const std::vector<std::string> opened = station_->Open();
            more.insert(more.end(), opened.begin(), opened.end());
            // A range that is not there would fail only at the first press. An outage leaves it to
            // the takes, which find it then.
            try {
                CheckLedgerRange(station_->Ledger(), settings_.range);
            } catch (const ELedger& e) {
                // Returning here leaves the station open and lets the source open normally. Only a
                // configuration fault goes on to the handlers below.
                if (e.Fault() != TLedgerFault::lfConfig) return;
                station_->Close(); // the name goes back: nothing was taken
                throw;
            }
        });
        notes.insert(notes.end(), more.begin(), more.end());
        // The count is cleared before Conflicted runs, so conflicts found while opening are
        // included in it.
        conflicts_ = 0;
        // Told as notes: the exchange logs them as warnings.
        for (const std::string& c : Conflicted())
            notes.push_back(c);
    } catch (const ELedger& e) {
        // Both handlers undo everything, so a failed Open leaves the source closed. A ledger error
        // is also turned into the type that callers of an address source handle.
        station_.reset();
        record_.Close();
        file_.Close();
        throw EAddressSource(e.what());
    } catch (...) {
        station_.reset();
        record_.Close();
        file_.Close();
        throw;
    }
    usedUp_ = outage_ = false;
    return notes;
}

// The open MAC file marks the source as open, so a second call, such as the destructor's after an
// explicit Close, does nothing.
void TLedgerSource::Close() {
    if (!file_.IsOpen()) return;
    // Only the source's own hold is given back. Holds kept by the slots of a shared station are
    // not reached from here, so their holders have to finish them first.
    if (Reserved()) {
        try {
            Finish({TOutcome::GivenBack, 0, own_.data.size(), "closed before the answer"});
        } catch (const std::exception&) {
            // Kept in the journal; written at the next start.
        }
    }
    if (station_) {
        // Closing may bring up conflicts of its own. They are fetched before the station is
        // dropped and while the record is still open, since Conflicted needs both.
        Call([&] { station_->Close(); });
        for (const std::string& c : Conflicted())
            if (sink_) sink_(c);
    }
    station_.reset();
    record_.Close();
    file_.Close();
}

// Gives an empty text when the source is closed, twelve dashes when it is open with nothing
// reserved, and the address's digits otherwise.
std::string TLedgerSource::AddressOf(const THold& hold) const {
    if (!file_.IsOpen()) return {};
    if (hold.reserved) return MacAddressDigits(*hold.reserved);
    return "------------";
}

void TLedgerSource::ReserveFor(THold& hold, const TExchangePlace& place, const std::string& slot) {
    if (!file_.IsOpen()) throw EMacFile("No MAC file is open");
    // A hold that already has an address keeps it, so a repeated call takes no second one from the
    // ledger.
    if (hold.reserved) return;
    if (!place.rework.empty())
        throw EAddressSource("A board back for rework gets its address again from the MAC file alone");
    // Done before the take, so that a failure here costs no address.
    record_.CheckInPlace();
    std::optional<uint64_t> address;
    // The ledger's one name for the station, also for slots whose own port would name another.
    hold.place = place;
    hold.place.station = stationName_;
    place_ = hold.place;
    try {
        Call([&] { address = station_->Take(place.port); });
    } catch (const ELedger& e) {
        TellConflicts();
        throw EAddressSource(e.what());
    }
    // A reconciliation before the take may have found something.
    TellConflicts();
    if (!address) {
        // Stays set until the next Open, which clears it.
        usedUp_ = true;
        throw EAddressSource("Give me a MAC address");
    }
    // Checked before the hold gets the address. On this path the hold stays empty, and the next
    // press can take another one.
    if (record_.MayBeInDevice(MacAddressDigits(*address))) {
        // Two sources of truth disagree: the address is burnt in the ledger, never reused.
        const std::string why = "the production record " + record_.Path() + " shows " +
                                AddressText(MacAddressDigits(*address)) + " as possibly in a device";
        // Zero bytes sent, with the outcome failed: the ledger then never hands this address out
        // again.
        Call([&] {
            station_->Finish(*address, TLedgerOutcome::loFailed, 0, long(file_.Contents().size()), why);
        });
        // The ledger handed out what a device may hold: as loud as any other conflict.
        ++conflicts_;
        const std::string detail = "the ledger handed out " + MacAddressDigits(*address) + ", which " + why +
                                   "; marked failed in the ledger, not sent";
        std::string message = "Ledger conflict: " + detail;
        // A conflict that cannot be written is still told; the reason is added to the message
        // instead of replacing it.
        try {
            record_.Append({RecordTime(), place_, MacAddressDigits(*address), "conflict", 0,
                            file_.Contents().size(), detail});
        } catch (const std::exception& e) {
            message += std::string(" (not in the record: ") + e.what() + ")";
        }
        if (sink_) sink_(message);
        TellConflicts();
        throw EAddressSource(
            "The ledger handed out an address that " + why +
            "; it is marked failed in the ledger and was not sent. Press again for the next one");
    }
    // The hold must have its address before Record runs, which reads it from there. The data is a
    // copy of the file's contents with only the leading address replaced, so the MAC file itself
    // stays as it was.
    hold.reserved = address;
    hold.data = file_.Contents();
    hold.data.replace(0, TMacFile::kAddressLength, MacAddressDigits(*address));
    try {
        Record(hold, "reserved", 0, JoinDetail(slot, place.serial.empty() ? "" : SerialDetail(place.serial)));
    } catch (const EAddressSource&) {
        // No record, no send: the address goes back (the journal knows it was taken).
        hold.reserved.reset();
        Call([&] {
            station_->Finish(*address, TLedgerOutcome::loReturned, 0, long(hold.data.size()),
                             "the record could not be written");
        });
        throw;
    }
    if (!place.serial.empty()) {
        // The record holds the serial whatever happens here: a miss is said, never fatal.
        std::optional<std::string> missed;
        // Comes after the "reserved" line, so the record already ties the serial to the address
        // when the ledger is told.
        Call([&] { missed = station_->RecordSerial(*address, place.serial); });
        if (missed && sink_)
            sink_("the serial " + place.serial + " of " + AddressText(MacAddressDigits(*address)) +
                  " is in the record only, not in the ledger: " + *missed);
    }
}

// A record that cannot be written does not stop the ledger write: its error is kept and raised
// afterwards. A hold without an address is left alone, so finishing twice does no harm.
void TLedgerSource::FinishFor(THold& hold, const TExchangeResult& result) {
    if (!hold.reserved) return;
    std::string recordError;
    try {
        Record(hold, OutcomeText(result.outcome), result.sent, result.detail);
    } catch (const EAddressSource& e) {
        recordError = e.what();
    }
    const uint64_t address = *hold.reserved;
    // Emptied before the ledger write, so the hold is free for the next press even when that write
    // raises. The address was copied just above for the same reason.
    hold.reserved.reset();
    // A device sent its data with a check still to come is marked as such in the ledger; Settle
    // delivers the check's result later.
    const bool checkFollows = result.outcome == TOutcome::Sent && result.detail == kVerifyingNote;
    WriteAfterRecord(
        [&] {
            return station_->Finish(address, LedgerOutcome(result.outcome), long(result.sent),
                                    long(result.total), result.detail, DeviceOf(result.detail), checkFollows);
        },
        recordError);
}

void TLedgerSource::RetryFor(THold& hold, const TExchangeResult& noAnswer, const std::string& detail) {
    if (!hold.reserved) throw EAddressSource("No MAC address is reserved to try again");
    try {
        // The failed try is closed by its own line, then a new "reserved" line opens the next, so
        // the record ends on an open reservation again. The hold keeps its address and the ledger
        // is not called.
        Record(hold, OutcomeText(noAnswer.outcome), 0, noAnswer.detail);
        Record(hold, "reserved", 0, detail);
    } catch (const EAddressSource& e) {
        // Nothing of it went out; the record may not show that, so the ledger burns it.
        const uint64_t address = *hold.reserved;
        hold.reserved.reset();
        try {
            Call([&] {
                station_->Finish(address, TLedgerOutcome::loFailed, 0, long(hold.data.size()), e.what());
            });
        } catch (const std::exception&) {
            // the journal holds the take without an outcome: the next start burns it
        }
        throw;
    }
}

// Errors have an order. A ledger error comes first, then the record's error, and the notice of an
// outage last; conflicts are told before the latter two. When the record's error is raised, the
// outage flag is untouched, so the notice is still due at the next kept outcome.
void TLedgerSource::WriteAfterRecord(const std::function<std::optional<std::string>()>& write,
                                     const std::string& recordError) {
    std::optional<std::string> note;
    try {
        Call([&] { note = write(); });
    } catch (const ELedger& e) {
        throw EAddressSource(e.what());
    }
    TellConflicts();
    if (!recordError.empty()) throw EAddressSource(recordError);
    // An outage is said once, when it starts; the journal keeps what waits.
    const bool kept = note && station_->Pending() > 0;
    // With three outcomes kept in a row, the first sets the flag and raises, and the next two pass
    // quietly. A write that goes through clears the flag below, so a later outage is told again.
    if (kept && !outage_) {
        outage_ = true;
        throw EOutcomeKept(*note);
    }
    outage_ = kept;
}

std::vector<std::string> TLedgerSource::Conflicted() {
    std::vector<std::string> messages;
    if (!station_) return messages;
    for (const TLedgerConflict& c : station_->TakeConflicts()) {
        ++conflicts_;
        std::string message = "Ledger conflict: " + c.detail;
        // Before the first reservation there is no place to name, so the computer's name stands in
        // for the station.
        TExchangePlace where = place_.station.empty() ? TExchangePlace{HostName(), ""} : place_;
        try {
            // A conflict that concerns no single address is recorded with an empty address field.
            record_.Append({RecordTime(), where, c.address ? MacAddressDigits(*c.address) : std::string(),
                            "conflict", 0, 0, c.detail});
        } catch (const std::exception& e) {
            message += std::string(" (not in the record: ") + e.what() + ")";
        }
        messages.push_back(message);
    }
    return messages;
}

void TLedgerSource::TellConflicts() {
    // Conflicted runs whether or not a sink is set, so conflicts are counted and put in the record
    // even when nobody listens.
    for (const std::string& c : Conflicted())
        if (sink_) sink_(c);
}

// Follows the same order as FinishFor: the record's lines first, with their error held back until
// the ledger has been told. Does nothing when the source is closed.
void TLedgerSource::Settle(const TCheckResult& result) {
    if (!file_.IsOpen()) return;
    // The range is the ledger's to know; one of the same upper half is worth a line here too.
    const bool inRange = SameMacFileRange(result.address, result.reported);
    std::string recordError;
    try {
        for (const TRecordLine& line : CheckRecordLines(result, inRange))
            record_.Append(line, CheckLineFlushed(line));
    } catch (const EAddressSource& e) {
        recordError = e.what();
    }
    // The ledger can only file a check under a valid address. Without one, the record's lines are
    // all that is kept.
    auto address = ParseMacAddress(result.address);
    if (!station_ || !address) {
        if (!recordError.empty()) throw EAddressSource(recordError);
        return;
    }
    // Only a mismatch names a second address, the one the device reported. It stays unset when the
    // reported text is not an address.
    std::optional<uint64_t> inDevice;
    if (result.outcome == TCheckOutcome::Mismatch) inDevice = ParseMacAddress(result.reported);
    WriteAfterRecord(
        [&] {
            return station_->Check(*address, LedgerCheck(result.outcome), result.reported, result.device,
                                   inDevice);
        },
        recordError);
}

std::optional<TLedgerSettings> StationLedgerSettings(const TStationOptions& o) {
    TLedgerSettings ledger = LoadLedgerSettings();
    // The stored settings are the base, and each option given replaces its own field. The word
    // "none" clears the connection, which turns the ledger off for this run.
    if (o.ledger) ledger.conninfo = *o.ledger == "none" ? std::string() : *o.ledger;
    if (!ledger.Enabled()) return std::nullopt;
    if (o.range) ledger.range = *o.range;
    if (o.station) ledger.station = *o.station;
    if (o.lease) ledger.lease = *o.lease;
    return ledger;
}

std::optional<TRecordLine> LedgerLabelLine(const TStationOptions& options, const std::string& digits,
                                           std::string& shows) {
    shows.clear();
    try {
        std::optional<TLedgerSettings> settings = StationLedgerSettings(options);
        auto address = ParseMacAddress(digits);
        if (!settings || !address) return std::nullopt;
        CheckConnInfo(settings->conninfo); // any range: only the address is looked up
        // A connection of its own, without a station or journal, is enough to look up one address.
        TLedger ledger(settings->conninfo, settings->timeouts);
        TFindResult found = ledger.Find(*address);
        if (!found.row) {
            shows = "the ledger " + ledger.Description() + " never handed it out";
            return std::nullopt;
        }
        const TLedgerRow& r = *found.row;
        // A check outranks the state: a row that is "sent" with the check "mismatch" gives the
        // word "mismatch" and gets no label, while "sent" with no check gives "sent" and is
        // allowed.
        const std::string word = r.checked.empty() ? r.state : r.checked;
        if (r.state == "sent" && (r.checked.empty() || r.checked == "verified"))
            return TRecordLine{r.outcomeAt,
                               {r.station, r.port},
                               digits,
                               word,
                               size_t(r.sent.value_or(0)),
                               size_t(r.total.value_or(0)),
                               r.device.empty() ? "" : "device=" + r.device};
        shows = "the ledger " + ledger.Description() + " shows it as " + word + " at station " +
                PrintableText(r.station);
    } catch (const std::exception& e) {
        // The setting, its store or the server.
        throw EAddressSource(std::string("the ledger could not be asked: ") + e.what());
    }
    return std::nullopt;
}

std::vector<std::string> TLedgerSource::SerialAddresses(const std::string& serial) {
    if (!station_) throw EAddressSource("The ledger is not open");
    std::vector<uint64_t> found;
    try {
        Call([&] { found = station_->Ledger().SerialHandouts(station_->Who(), serial); });
    } catch (const ELedger& e) {
        throw EAddressSource(e.what());
    }
    std::vector<std::string> digits;
    for (uint64_t a : found)
        digits.push_back(MacAddressDigits(a));
    return digits;
}

// Without a waiter the function runs in place. With one it runs on a helper thread, and returns to
// the caller only after the join, so functions may capture the caller's variables by reference.
// The waiter itself must not raise, because the helper would then still be unjoined.
void TLedgerSource::Call(const std::function<void()>& fn) {
    if (!waiter_) return fn();
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        try {
            fn();
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is carried
            // over and raised again on the caller's thread.
            error = std::current_exception();
        }
        // Set after a failure as well; otherwise the waiter would never see the end.
        done = true;
    });
    waiter_([&] { return done.load(); });
    helper.join();
    if (error) std::rethrow_exception(error);
}

// Writes to the record alone, and quietly does nothing when it is closed. The address comes from
// the caller; the hold gives only the place and the data's size.
void TLedgerSource::NoteFor(const THold& hold, const std::string& address, const std::string& event,
                            const std::string& detail) {
    if (record_.IsOpen())
        record_.Append({RecordTime(), hold.place, address, event, 0, hold.data.size(), detail});
}

// The hold must have an address, as it is read unchecked.
void TLedgerSource::Record(const THold& hold, const std::string& event, size_t sent,
                           const std::string& detail) {
    record_.Append(
        {RecordTime(), hold.place, MacAddressDigits(*hold.reserved), event, sent, hold.data.size(), detail});
}
