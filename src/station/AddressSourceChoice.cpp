#include "station/AddressSourceChoice.h"

#include "station/BlockSettings.h"
#include "station/MacFileSource.h"

namespace {

// A ledger setting that exists and cannot be used: no address, and the reason at each press.
class TRefusingSource : public TAddressSource {
public:
    explicit TRefusingSource(std::string why) : why_(std::move(why)) {}
    std::vector<std::string> Open() override { throw EAddressSource(why_); }
    void Close() override {}
    bool IsOpen() const override { return false; }
    std::string Address() const override { return {}; }
    const std::string& Data() const override { return empty_; }
    bool Exhausted() const override { return false; }
    void Reserve(const TExchangePlace&) override { throw EAddressSource(why_); }
    bool Reserved() const override { return false; }
    void Finish(const TExchangeResult&) override {}

private:
    std::string why_;
    std::string empty_;
};

std::string Unusable(const std::string& why) {
    return "The ledger setting cannot be used (" + why + "); nothing is sent until it is mended";
}

} // namespace

std::optional<TLedgerSettings> StoredLedger() {
    TLedgerSettings s = LoadLedgerSettings();
    if (!s.Enabled()) return std::nullopt;
    return s;
}

TAddressSourceChoice::TAddressSourceChoice(TSourcePlace place, TReader reader, TWarn warn,
                                           TLedgerSource::TWaiter waiter)
    : place_(std::move(place)), reader_(std::move(reader)), warn_(std::move(warn)),
      waiter_(std::move(waiter)) {}

// What the settings name, as one comparable text; `error` says why it cannot be used.
std::string TAddressSourceChoice::Key(std::string* error, std::string* reason,
                                      std::optional<TLedgerSettings>* settings) {
    const std::string board = Board() > 1 ? "\nboard " + std::to_string(Board()) : "";
    return KeyOf(error, reason, settings) + board;
}

int TAddressSourceChoice::Board() const {
    const int n = place_.addresses ? place_.addresses() : 1;
    return n < 1 ? 1 : n;
}

std::string TAddressSourceChoice::KeyOf(std::string* error, std::string* reason,
                                        std::optional<TLedgerSettings>* settings) {
    std::optional<TLedgerSettings> s;
    try {
        s = reader_();
    } catch (const std::exception& e) {
        if (error) *error = Unusable(std::string("the setting cannot be read: ") + e.what());
        if (reason) *reason = e.what();
        return std::string("unreadable\n") + e.what();
    }
    if (settings) *settings = s;
    if (!s) return "mac.txt";
    try {
        s->Check();
    } catch (const std::exception& e) {
        if (error) *error = Unusable(e.what());
        if (reason) *reason = e.what();
        return std::string("unusable\n") + e.what();
    }
    const std::string station = place_.station ? place_.station() : s->station;
    return "ledger\n" + s->conninfo + "\n" + s->range + "\n" + s->station + "\n" + station + "\n" +
           std::to_string(s->lease) + "\n" + std::to_string(s->timeouts.connectMs) + "\n" +
           std::to_string(s->timeouts.statementMs);
}

bool TAddressSourceChoice::Changed() {
    return !madeOnce_ || Key(nullptr, nullptr, nullptr) != made_;
}

std::unique_ptr<TAddressSource> TAddressSourceChoice::Make(std::string& logLine) {
    std::string error, reason;
    std::optional<TLedgerSettings> settings;
    made_ = Key(&error, &reason, &settings);
    madeOnce_ = true;
    logLine.clear();
    refusal_ = reason;
    ledger_ = nullptr;
    if (!error.empty()) {
        logLine = "Error : " + error;
        return std::make_unique<TRefusingSource>(error);
    }
    if (!settings) {
        auto file = std::make_unique<TMacFileSource>(place_.folder, TMacFileIo::System(), place_.record,
                                                     place_.fileName);
        file->SetLastAddress(place_.lastAddress ? place_.lastAddress : LoadLastAddress);
        file->SetAddresses(Board());
        return file;
    }
    if (Board() > 1) {
        // The ledger hands out one address at a time: the board's others could be another's.
        const std::string why =
            "A board takes " + std::to_string(Board()) +
            " addresses, which only mac.txt hands out together; with a ledger named nothing "
            "is sent (set the addresses per board to 1, or use mac.txt alone)";
        logLine = "Error : " + why;
        refusal_ = why;
        return std::make_unique<TRefusingSource>(why);
    }
    const std::string station = place_.station ? place_.station() : settings->station;
    auto source = std::make_unique<TLedgerSource>(*settings, station, place_.folder);
    if (waiter_) source->SetWaiter(waiter_);
    if (warn_) source->SetConflictSink(warn_);
    logLine = source->Describe();
    ledger_ = source.get();
    return source;
}
