#pragma once
// The address source of a station on a shared ledger: the address comes from the ledger
// (reserved at the press, or the next of the station's lease), the data sent is mac.txt's
// bytes with that address in the first twelve, and mac.txt is never advanced. The
// production record beside mac.txt gets the same lines as without a ledger, and the
// ledger's journal (TLedgerStation) keeps what an outage or a crash must not lose.
//
// Reserve fails (nothing may be sent) when the ledger cannot give an address in time; an
// outcome the ledger cannot take now is kept and written later; the first such outcome of
// an outage raises from Finish so the operator hears of it, the later ones are quiet.
//
// A setting that cannot be used (a password in it, no range) is reported by Open, so a
// station with a broken ledger setting programs nothing rather than falling back to mac.txt.
//
// Never silent: an outcome the ledger refuses, a reconciliation that drops or returns
// addresses and a lost station name are each written to the production record as the event
// "conflict" with the detail, and told to the conflict sink (the window logs a warning,
// mac-station prints it and ends with status 1). Open returns those it found as notes too.
//
// A device's check (Settle) goes to the record and, naming its hand-out, to the journal and
// then the ledger, as an outcome does. A mismatch whose reported address is the ledger's is
// spent there (and a conflict when it was handed out before).
//
// Calls that may wait for the server (Open, Reserve, Finish, Close) run through the
// waiter when one is set: the call runs on a helper thread while the waiter keeps its
// own thread alive (the window keeps painting) until done() holds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ledger/LedgerSettings.h"
#include "ledger/LedgerStation.h"
#include "station/AddressSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/StationOptions.h"

class TLedgerSource : public TAddressSource {
public:
    // `station` is the ledger's name for this station (the settings' or DefaultStationName).
    TLedgerSource(TLedgerSettings settings, std::string station, std::string folder);
    using TWaiter = std::function<void(const std::function<bool()>& done)>;
    void SetWaiter(TWaiter waiter) { waiter_ = std::move(waiter); }
    using TConflictSink = std::function<void(const std::string& message)>;
    void SetConflictSink(TConflictSink sink) { sink_ = std::move(sink); }
    // The name an earlier rule gave this station: a journal under it is taken over at Open.
    void SetEarlierName(std::string name) { earlierName_ = std::move(name); }
    // Conflicts reported since Open.
    size_t Conflicts() const { return conflicts_; }
    // The ledger no longer gives this station its name: nothing more can be programmed.
    bool Lost() const { return station_ && station_->Lost(); }
    ~TLedgerSource() override;

    std::vector<std::string> Open() override;
    void Close() override;
    bool IsOpen() const override { return file_.IsOpen(); }

    // Unknown ("------------") until an address is reserved or a lease holds the next one.
    std::string Address() const override { return AddressOf(own_); }
    const std::string& Data() const override { return own_.data; }
    bool Exhausted() const override { return usedUp_; }

    void Reserve(const TExchangePlace& place) override { ReserveFor(own_, place); }
    bool Reserved() const override { return own_.reserved.has_value(); }
    void Finish(const TExchangeResult& result) override { FinishFor(own_, result); }
    // The try's lines go to the record; the ledger's hand-out stays as it is until the last try.
    void Retry(const TExchangeResult& noAnswer, const std::string& detail) override {
        RetryFor(own_, noAnswer, detail);
    }
    // Records the check, then writes it to the ledger (kept in the journal during an outage).
    void Settle(const TCheckResult& result) override;
    void Note(const std::string& address, const std::string& event, const std::string& detail) override {
        NoteFor(own_, address, event, detail);
    }

    // One press's reservation. The source's own is used through the calls above; the slots of
    // a station that share it (SharedLedgerSource.h) hold one each, several at once.
    struct THold {
        std::optional<uint64_t> reserved;
        std::string data;
        TExchangePlace place;
    };
    std::string AddressOf(const THold& hold) const;
    // `slot` begins the "reserved" line's detail ("slot=N"), empty for one slot alone.
    void ReserveFor(THold& hold, const TExchangePlace& place, const std::string& slot = {});
    void FinishFor(THold& hold, const TExchangeResult& result);
    void RetryFor(THold& hold, const TExchangeResult& noAnswer, const std::string& detail);
    void NoteFor(const THold& hold, const std::string& address, const std::string& event,
                 const std::string& detail);

    // The addresses the ledger has given to boards with this serial, at any station (twelve
    // digits, ascending). Raises EAddressSource when the ledger cannot be asked.
    std::vector<std::string> SerialAddresses(const std::string& serial);

    // "Ledger dbname=line host=db1, range line, station bench1:ttyUSB0, lease 1", for the log.
    std::string Describe() const;

private:
    void Record(const THold& hold, const std::string& event, size_t sent, const std::string& detail);
    void Call(const std::function<void()>& fn);
    // A ledger write that follows the record's lines: conflicts are told, a record that could
    // not be written is the error, and an outage is said once.
    void WriteAfterRecord(const std::function<std::optional<std::string>()>& write,
                          const std::string& recordError);
    // Records and tells the station's conflicts; returns their messages.
    std::vector<std::string> Conflicted();
    // Records and tells the station's conflicts.
    void TellConflicts();

    std::string folder_;
    TMacFile file_;
    TProductionRecord record_;
    TLedgerSettings settings_;
    std::string stationName_;
    std::string earlierName_;
    std::unique_ptr<TLedgerStation> station_;
    TWaiter waiter_;
    TConflictSink sink_;
    size_t conflicts_ = 0;
    THold own_;
    TExchangePlace place_; // of the last reservation: where conflicts are recorded
    bool usedUp_ = false;
    bool outage_ = false;
};

// The ledger mac-station's options name (or the stored one, unless --ledger none); none
// when addresses come from mac.txt alone.
std::optional<TLedgerSettings> StationLedgerSettings(const TStationOptions& options);

// For a label printed again: the ledger's last word on an address as a record line (the
// outcome's time, the station, "sent" or "verified") when any station's device holds it;
// otherwise none, with `shows` saying what the ledger has instead. Not in ledger mode: none,
// `shows` empty. Raises EAddressSource when the ledger cannot be asked.
std::optional<TRecordLine> LedgerLabelLine(const TStationOptions& options, const std::string& digits,
                                           std::string& shows);
