/*
 * Lets several slots draw from one ledger by counting its users: the first open opens it, the last
 * close closes it. Each slot keeps its own hold and passes it along when it reserves, retries or
 * finishes, so reservations of different slots do not mix. A closing slot gives back what it holds
 * before it drops its count, while the ledger is still open.
 */
#include "station/SharedLedgerSource.h"

#include "station/BoardSerial.h"

class TSharedLedgerSource::TSlotSource : public TAddressSource {
public:
    TSlotSource(TSharedLedgerSource& shared, int number) : shared_(shared), number_(number) {}
    ~TSlotSource() override { Close(); }

    std::vector<std::string> Open() override {
        // A second Open gives back a held reservation and drops the old count, so one slot never
        // counts twice.
        Close();
        std::vector<std::string> notes = shared_.OpenOne();
        // Set only after OpenOne returns: if it throws, Close has no count to drop.
        open_ = true;
        return notes;
    }
    void Close() override {
        if (!open_) return;
        if (Reserved()) {
            try {
                Finish({TOutcome::GivenBack, 0, hold_.data.size(), "closed before the answer"});
            } catch (const std::exception&) {
                // Kept in the journal; written at the next start.
            }
        }
        open_ = false;
        shared_.CloseOne();
    }
    bool IsOpen() const override { return open_ && shared_.ledger_.IsOpen(); }

    std::string Address() const override { return open_ ? Ledger().AddressOf(hold_) : std::string(); }
    const std::string& Data() const override { return hold_.data; }
    // A slot that holds a reservation is not exhausted, even when the ledger has no more to give.
    bool Exhausted() const override { return open_ && !Reserved() && Ledger().Exhausted(); }

    void Reserve(const TExchangePlace& place) override {
        if (!open_) throw EMacFile("No MAC file is open");
        Ledger().ReserveFor(hold_, place, Slot());
    }
    bool Reserved() const override { return hold_.reserved.has_value(); }
    void Finish(const TExchangeResult& result) override { Ledger().FinishFor(hold_, result); }
    void Retry(const TExchangeResult& noAnswer, const std::string& detail) override {
        Ledger().RetryFor(hold_, noAnswer, JoinDetail(Slot(), detail));
    }
    void Settle(const TCheckResult& result) override { Ledger().Settle(result); }
    void Note(const std::string& address, const std::string& event, const std::string& detail) override {
        Ledger().NoteFor(hold_, address, event, detail);
    }

private:
    TLedgerSource& Ledger() const { return shared_.ledger_; }
    std::string Slot() const { return "slot=" + std::to_string(number_); }

    TSharedLedgerSource& shared_;
    int number_;
    bool open_ = false;
    TLedgerSource::THold hold_;
};

TSharedLedgerSource::TSharedLedgerSource(TLedgerSettings settings, std::string station, std::string folder)
    : ledger_(std::move(settings), std::move(station), std::move(folder)) {}

TSharedLedgerSource::~TSharedLedgerSource() {
    ledger_.Close();
}

std::unique_ptr<TAddressSource> TSharedLedgerSource::Slot(int number) {
    return std::make_unique<TSlotSource>(*this, number);
}

std::vector<std::string> TSharedLedgerSource::OpenOne() {
    if (users_ > 0) {
        ++users_;
        return {};
    }
    std::vector<std::string> notes = ledger_.Open();
    // Counted only once Open succeeded; after a throw the next slot tries again.
    ++users_;
    return notes;
}

void TSharedLedgerSource::CloseOne() {
    // With two users the first close goes from 2 to 1 and leaves the ledger open; the second
    // reaches 0 and closes it.
    if (users_ > 0 && --users_ == 0) ledger_.Close();
}
