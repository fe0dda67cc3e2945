#include "station/LedgerSource.h"

#include <atomic>
#include <exception>
#include <thread>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"

namespace {

TLedgerOutcome LedgerOutcome(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Sent: return TLedgerOutcome::loSent;
    case TOutcome::Short: return TLedgerOutcome::loShort;
    case TOutcome::Failed: return TLedgerOutcome::loFailed;
    case TOutcome::GivenBack:
    case TOutcome::NoAnswer: return TLedgerOutcome::loReturned;
    }
    return TLedgerOutcome::loFailed;
}

} // namespace

TLedgerSource::TLedgerSource(TLedgerSettings settings, std::string station, std::string folder)
    : folder_(std::move(folder)), settings_(std::move(settings)), stationName_(std::move(station)) {}

TLedgerSource::~TLedgerSource() {
    Close();
}

std::string TLedgerSource::Describe() const {
    std::string where;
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
        std::vector<std::string> more;
        Call([&] {
            station_ = std::make_unique<TLedgerStation>(settings_, stationName_, folder_);
            more = station_->Open();
        });
        notes.insert(notes.end(), more.begin(), more.end());
    } catch (const ELedger& e) {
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

void TLedgerSource::Close() {
    if (!file_.IsOpen()) return;
    if (Reserved()) {
        try {
            Finish({TOutcome::GivenBack, 0, data_.size(), "closed before the answer"});
        } catch (const std::exception&) {
            // Kept in the journal; written at the next start.
        }
    }
    if (station_) Call([&] { station_->Close(); });
    station_.reset();
    record_.Close();
    file_.Close();
}

std::string TLedgerSource::Address() const {
    if (!file_.IsOpen()) return {};
    if (reserved_) return MacAddressDigits(*reserved_);
    return "------------";
}

void TLedgerSource::Reserve(const TExchangePlace& place) {
    if (!file_.IsOpen()) throw EMacFile("No MAC file is open");
    if (reserved_) return;
    std::optional<uint64_t> address;
    try {
        Call([&] { address = station_->Take(place.port); });
    } catch (const ELedger& e) {
        throw EAddressSource(e.what());
    }
    if (!address) {
        usedUp_ = true;
        throw EAddressSource("Give me a MAC address");
    }
    reserved_ = address;
    place_ = place;
    data_ = file_.Contents();
    data_.replace(0, TMacFile::kAddressLength, MacAddressDigits(*address));
    try {
        Record("reserved", 0, "");
    } catch (const EAddressSource&) {
        // No record, no send: the address goes back (the journal knows it was taken).
        reserved_.reset();
        Call([&] {
            station_->Finish(TLedgerOutcome::loReturned, 0, long(data_.size()),
                             "the record could not be written");
        });
        throw;
    }
}

void TLedgerSource::Finish(const TExchangeResult& result) {
    if (!reserved_) return;
    std::string recordError;
    try {
        Record(OutcomeText(result.outcome), result.sent, result.detail);
    } catch (const EAddressSource& e) {
        recordError = e.what();
    }
    reserved_.reset();
    std::optional<std::string> note;
    try {
        Call([&] {
            note = station_->Finish(LedgerOutcome(result.outcome), long(result.sent), long(result.total),
                                    result.detail);
        });
    } catch (const ELedger& e) {
        throw EAddressSource(e.what());
    }
    if (!recordError.empty()) throw EAddressSource(recordError);
    bool kept = note && station_->Pending() > 0;
    if (kept && !outage_) {
        outage_ = true;
        throw EAddressSource(*note);
    }
    outage_ = kept;
}

void TLedgerSource::Call(const std::function<void()>& fn) {
    if (!waiter_) return fn();
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    waiter_([&] { return done.load(); });
    helper.join();
    if (error) std::rethrow_exception(error);
}

void TLedgerSource::Note(const std::string& address, const std::string& event, const std::string& detail) {
    if (record_.IsOpen()) record_.Append({RecordTime(), place_, address, event, 0, data_.size(), detail});
}

void TLedgerSource::Record(const std::string& event, size_t sent, const std::string& detail) {
    record_.Append({RecordTime(), place_, MacAddressDigits(*reserved_), event, sent, data_.size(), detail});
}
