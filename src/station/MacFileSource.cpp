#include "station/MacFileSource.h"

#include <exception>

#include "ledger/LedgerAddress.h"
#include "platform/IeeeBlock.h"
#include "station/BlockSettings.h"
#include "station/BoardAddresses.h"
#include "station/BoardSerial.h"
#include "station/CheckRecord.h"

const char* OutcomeText(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Sent: return "sent";
    case TOutcome::Short: return "short";
    case TOutcome::Failed: return "failed";
    case TOutcome::GivenBack: return "given-back";
    case TOutcome::NoAnswer: return "no-answer";
    case TOutcome::AlreadySet: return "already-set";
    }
    return "?";
}

TMacFileSource::TMacFileSource(std::string folder, TMacFileIo io, bool record, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), ieeeFolder_(kIeeeDataFolder), io_(io), file_(io),
      record_(io), recordOn_(record) {}

TMacFileSource::~TMacFileSource() {
    Close();
}

std::vector<std::string> TMacFileSource::Open() {
    Close();
    file_.Open(folder_, name_);
    try {
        TakeBlock();
    } catch (...) {
        file_.Close();
        throw;
    }
    open_ = true;
    if (!recordOn_) return {};
    try {
        std::vector<std::string> notes = record_.Open(folder_);
        if (!originNote_.empty()) notes.push_back(originNote_);
        // Stopped while a device's check ran: it is settled as unverified.
        if (auto line = UnsettledCheckLine(record_.LastLine())) record_.Append(*line);
        // Nothing in the files can tell a stop before mac.txt moved on from a copy of it put
        // back after the data went out (file times follow a clock that may have stepped), so
        // every reservation without an outcome is burnt.
        std::set<std::string> unsettled;
        for (const TRecordLine& line : record_.Unsettled())
            unsettled.insert(line.address);
        std::vector<std::string> settled = record_.SettleUnfinished();
        notes.insert(notes.end(), settled.begin(), settled.end());
        if (std::optional<std::string> moved = FinishInterruptedAdvance(unsettled)) notes.push_back(*moved);
        if (!Exhausted() && record_.MayBeInDevice(file_.Address())) notes.push_back(SpentRange());
        return notes;
    } catch (...) {
        record_.Close();
        file_.Close();
        open_ = false;
        throw;
    }
}

void TMacFileSource::Close() {
    if (Reserved()) {
        try {
            Finish({TOutcome::GivenBack, 0, Data().size(), "closed before the answer"});
        } catch (const std::exception&) {
            // The address stays skipped; nothing else can be done on the way out.
        }
    }
    record_.Close();
    file_.Close();
    open_ = false;
}

bool TMacFileSource::Exhausted() const {
    if (!file_.IsOpen()) return false;
    if (file_.Exhausted()) return true;
    if (!file_.Reserved() && !file_.Fits()) return true; // fewer left than a board takes
    if (!file_.IsLast() || file_.Reserved()) return false;
    // The last address stays in mac.txt once it went out: the record tells. Without a record
    // nothing could tell, so it is never issued.
    return !recordOn_ || record_.MayBeInDevice(file_.Address());
}

std::string TMacFileSource::Remainder() const {
    if (!file_.IsOpen() || file_.Exhausted() || file_.Reserved() || file_.Fits()) return {};
    const std::vector<std::string> left = file_.BoardFrom(file_.Address());
    return std::to_string(left.size()) + (left.size() == 1 ? " address is" : " addresses are") +
           " left in the block (" + AddressText(left.front()) +
           (left.size() > 1 ? " to " + AddressText(left.back()) : "") + "), fewer than the " +
           std::to_string(file_.Board()) + " a board takes: not used";
}

// Reservations just settled as failed while mac.txt still holds the first of them: the program
// stopped before or while moving mac.txt on (with several slots mac.txt follows their lines,
// so it may lag several), or a copy holding exactly that address came back. Either way those
// addresses are burnt, and the moves they were reserved with are completed.
std::optional<std::string> TMacFileSource::FinishInterruptedAdvance(const std::set<std::string>& unsettled) {
    const std::string burnt = file_.Address();
    size_t count = 0;
    try {
        while (unsettled.count(file_.Address()) && !file_.IsLast() &&
               record_.MayBeInDevice(file_.Address())) {
            file_.Reserve();
            file_.Consume();
            ++count;
        }
    } catch (const EMacFile& e) {
        return std::string(e.what());
    }
    if (!count) return std::nullopt;
    return "\"" + file_.Path() + "\" still held " + AddressText(burnt) +
           (count > 1 ? " and the " + std::to_string(count - 1) + " after it" : std::string()) + ", whose " +
           (count > 1 ? "reservations" : "reservation") +
           " had no outcome (the program stopped while moving it on); it now holds " +
           AddressText(file_.Address());
}

// The block of mac.txt's address bounds what it hands out; a multicast address is no
// device's own and is refused.
void TMacFileSource::TakeBlock() {
    const std::string address = file_.Address();
    if (IsMulticastAddress(address))
        throw EMacFile("\"" + file_.Path() + "\" holds " + AddressText(address) +
                       ", a multicast address (bit 0 of its first byte is set): a device's own address "
                       "must not be one, so nothing is sent. Put a unicast address into mac.txt");
    const TIeeeBlock block = FindIeeeBlock(address, ieeeFolder_);
    origin_ = IeeeBlockText(block);
    originNote_ = block.registry.empty() ? origin_ : "";
    std::string last = block.last;
    std::string setting;
    try {
        if (lastSetting_) setting = lastSetting_();
    } catch (const std::exception& e) {
        throw EMacFile(std::string("The last MAC address to hand out cannot be read: ") + e.what());
    }
    if (!setting.empty()) {
        const std::optional<uint64_t> parsed = ParseMacAddress(setting);
        if (!parsed)
            throw EMacFile("The last MAC address to hand out, \"" + setting + "\", is not a MAC address");
        setting = MacAddressDigits(*parsed);
        if (block.Contains(setting)) {
            last = setting;
            origin_ += "; the setting ends it at " + AddressText(last);
        } else {
            origin_ += "; the set last address " + AddressText(setting) +
                       " lies outside it and is not used (a setting never widens the block)";
            originNote_ = origin_;
        }
    }
    file_.SetLast(last);
}

std::string TMacFileSource::SpentRange() const {
    const std::string first = file_.Address();
    std::string last = first;
    std::optional<std::string> next = file_.Next(first);
    while (next && record_.MayBeInDevice(*next)) {
        last = *next;
        next = file_.Next(*next);
    }
    std::string range = AddressText(first);
    if (last != first) range += " to " + AddressText(last);
    std::string text = "\"" + file_.Path() + "\" holds " + AddressText(first) +
                       ", but the production record shows " + range +
                       " as possibly in a device (a copy of mac.txt restored from a backup does that). " +
                       "None of them is used again. ";
    if (next)
        text += "Set bytes 7 to 12 of mac.txt to " + next->substr(6) + " (" + AddressText(*next) +
                " is the next address the record has not used) or start a new range";
    else
        text += "The rest of this block is used up: mac.txt needs a new range";
    return text;
}

void TMacFileSource::TakeUpChangedFile() {
    std::string why;
    if (file_.IsOpen()) {
        std::optional<std::string> how = file_.Changed();
        if (!how) return;
        why = "\"" + file_.Path() + "\" was changed by another program (" + *how +
              "); it was not written into. ";
        if (beforeTakeUp_) beforeTakeUp_();
        file_.Close();
    }
    try {
        file_.Open(folder_, name_);
        TakeBlock();
    } catch (const EMacFile& e) {
        file_.Close();
        if (why.empty()) throw EMacFileChanged(e.what()); // still as it was at the last press
        throw EMacFileChanged(why + "The new file cannot be used: " + e.what());
    }
    std::string taken = why + "The new file is taken up: the next MAC address is " +
                        AddressText(file_.Address()) + " (" + origin_ + ")";
    if (Exhausted())
        taken += "; it is the block's last, and it is used up";
    else if (recordOn_ && record_.MayBeInDevice(file_.Address()))
        taken += ". " + SpentRange();
    throw EMacFileChanged(taken);
}

void TMacFileSource::Reserve(const TExchangePlace& place) {
    if (!place.rework.empty())
        throw EMacFile("A board back for rework gets its address again only from a source shared by slots");
    Reserve(place, place.serial.empty() ? "" : SerialDetail(place.serial));
}

void TMacFileSource::Reserve(const TExchangePlace& place, const std::string& detail) {
    if (!open_) throw EMacFile("No MAC file is open");
    if (file_.Reserved()) return;
    CheckBeforeReserve();
    place_ = place;
    RecordBoard("reserved", 0, detail, file_.Address());
    try {
        file_.Reserve();
    } catch (const EMacFile& e) {
        try {
            RecordBoard(OutcomeText(TOutcome::GivenBack), 0, e.what(), file_.Address());
        } catch (const EMacFile&) {
            // The record then shows a reservation with no outcome: an address skipped.
        }
        throw;
    }
}

std::string TMacFileSource::ReserveAhead(const TExchangePlace& place, const std::string& detail) {
    if (!open_) throw EMacFile("No MAC file is open");
    if (file_.Reserved()) throw EMacFile("A MAC address is reserved already");
    CheckBeforeReserve();
    const std::string address = file_.Address();
    // Moved on first: once its line may be on disk the address is never handed out again.
    // CheckBeforeReserve has just found mac.txt unchanged, and only a reservation of its own
    // (which checks again) may have written it since.
    file_.Advance(true);
    RecordBoardFor(place, address, "reserved", 0, detail, false);
    return address;
}

void TMacFileSource::CheckBeforeReserve() {
    if (recordOn_) record_.CheckInPlace();
    TakeUpChangedFile();
    // Addresses devices reported by mistake this session are passed over; any other address
    // the record knows as possibly in a device stops the press.
    SkipAddressesInDevices();
    if (Exhausted()) throw EMacFile("The MAC addresses of \"" + file_.Path() + "\" are used up");
    if (recordOn_ && record_.MayBeInDevice(file_.Address())) throw EMacFile(SpentRange());
    const std::vector<std::string> board = file_.BoardFrom(file_.Address());
    for (size_t k = 1; recordOn_ && k < board.size(); ++k)
        if (record_.MayBeInDevice(board[k])) throw EMacFile(BoardSpent(board, k));
}

void TMacFileSource::Finish(const TExchangeResult& result) {
    if (!file_.Reserved()) return;
    const bool givenBack = result.outcome == TOutcome::GivenBack || result.outcome == TOutcome::NoAnswer ||
                           result.outcome == TOutcome::AlreadySet;
    if (!givenBack) {
        // Whatever the record says, this address is spent.
        const std::string address = file_.Address();
        file_.Consume();
        RecordBoard(OutcomeText(result.outcome), result.sent, result.detail, address);
        return;
    }
    try {
        RecordBoard(OutcomeText(result.outcome), 0, result.detail, file_.Address());
    } catch (const EMacFile&) {
        file_.Consume(); // a give-back the record cannot show is not made
        throw;
    }
    file_.GiveBack();
}

void TMacFileSource::Retry(const TExchangeResult& noAnswer, const std::string& detail) {
    if (!file_.Reserved()) throw EMacFile("No MAC address is reserved to try again");
    const std::string address = file_.Address();
    try {
        RecordBoard(OutcomeText(noAnswer.outcome), 0, noAnswer.detail, address);
        RecordBoard("reserved", 0, detail, address);
    } catch (const EMacFile&) {
        file_.Consume(); // what the record shows of it is not known: skipped
        throw;
    }
}

void TMacFileSource::Settle(const TCheckResult& result) {
    const bool inRange = SameMacFileRange(result.address, result.reported);
    if (recordOn_)
        for (const TRecordLine& line : CheckRecordLines(result, inRange))
            record_.Append(line, CheckLineFlushed(line));
    if (result.outcome == TCheckOutcome::Mismatch && inRange && file_.IsOpen() &&
        result.reported >= file_.Address()) {
        inDevices_.insert(result.reported);
        SkipAddressesInDevices();
    }
}

void TMacFileSource::SkipAddressesInDevices() {
    while (file_.IsOpen() && !file_.Reserved() && !file_.Exhausted() && inDevices_.count(file_.Address())) {
        inDevices_.erase(file_.Address());
        file_.Reserve();
        file_.Consume();
    }
}

void TMacFileSource::Note(const std::string& address, const std::string& event, const std::string& detail) {
    if (record_.IsOpen()) Record(event, 0, detail, address);
}

void TMacFileSource::Record(const std::string& event, size_t sent, const std::string& detail,
                            const std::string& address) {
    if (!recordOn_) return;
    record_.Append({RecordTime(), place_, address, event, sent, file_.Contents().size(), detail});
}

std::string TMacFileSource::HandOver() {
    const std::string address = file_.Address();
    file_.Consume();
    return address;
}

void TMacFileSource::RecordFor(const TExchangePlace& place, const std::string& address,
                               const std::string& event, size_t sent, const std::string& detail, bool flush) {
    if (!recordOn_) return;
    record_.Append({RecordTime(), place, address, event, sent, file_.Contents().size(), detail}, flush);
}

void TMacFileSource::RecordBoardFor(const TExchangePlace& place, const std::string& first,
                                    const std::string& event, size_t sent, const std::string& detail,
                                    bool flush) {
    if (!recordOn_) return;
    const std::vector<std::string> board = file_.BoardFrom(first);
    for (size_t k = board.size(); k-- > 0;)
        record_.Append({RecordTime(), place, board[k], event, sent, file_.Contents().size(),
                        BoardDetail(detail, board, k)},
                       flush && k == 0);
}

std::string TMacFileSource::BoardSpent(const std::vector<std::string>& board, size_t k) const {
    return "A board takes " + std::to_string(board.size()) + " addresses from " + AddressText(board[0]) +
           " on, but the production record shows " + AddressText(board[k]) +
           " as possibly in a device; nothing is sent. Set bytes 7 to 12 of mac.txt past it";
}

void TMacFileSource::ReserveAgain(const TExchangePlace& place, const std::string& address,
                                  const std::string& detail, bool flush) {
    if (!open_) throw EMacFile("No MAC file is open");
    if (!recordOn_) throw EMacFile("No record to take a given-back address again from");
    record_.CheckInPlace();
    if (record_.MayBeInDevice(address))
        throw EMacFile("The production record shows " + AddressText(address) + " as possibly in a device");
    RecordFor(place, address, "reserved", 0, detail, flush);
}

void TMacFileSource::ReserveRework(const TExchangePlace& place, const std::string& detail) {
    if (!open_) throw EMacFile("No MAC file is open");
    if (!recordOn_) throw EMacFile("No record to tell a board's own address from");
    record_.CheckInPlace();
    if (!record_.MayBeInDevice(place.rework))
        throw EMacFile("The production record does not show " + AddressText(place.rework) + " as sent");
    RecordFor(place, place.rework, "reserved", 0, JoinDetail(detail, "rework=same"));
}

std::vector<std::string> TMacFileSource::GivenBackBelow() const {
    std::vector<std::string> free;
    if (!recordOn_ || !file_.IsOpen()) return free;
    const std::optional<std::uint64_t> current = AddressValue(file_.Address());
    if (!current) return free;
    for (std::uint64_t a : record_.GivenBack()) {
        // Only mac.txt's own block: another range may be one the operator has retired.
        if ((a >> 24) != (*current >> 24) || a >= *current) continue;
        char digits[17]; // twelve used: the value has 48 bits
        std::snprintf(digits, sizeof digits, "%012llX", (unsigned long long)a);
        free.push_back(digits);
    }
    return free;
}

std::unique_ptr<TAddressSource> MacFileSource(const std::string& folder) {
    auto source = std::make_unique<TMacFileSource>(folder);
    source->SetLastAddress(LoadLastAddress);
    return source;
}
