#pragma once
// Which address source a slot draws from, following the settings: mac.txt alone when no
// ledger is named (no setting, or `ledger use none`); the ledger when one is; and, when the
// setting exists but cannot be read or used, a source that refuses every press with the
// reason, so nothing is sent until the setting is mended. Never a silent fall back to
// mac.txt, whose counter does not advance while a ledger is in use.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ledger/LedgerSettings.h"
#include "station/AddressSource.h"
#include "station/LedgerSource.h"

struct TSourcePlace {
    std::string folder;                   // of mac.txt, with its trailing '/'
    std::string fileName = "mac.txt";     // mac.txt's own name there
    bool record = true;                   // off only to measure what the record costs
    std::function<std::string()> station; // the station's name as the ledger is to know it
    // The last address mac.txt hands out (it narrows the address's block); none: the stored one.
    std::function<std::string()> lastAddress;
    // The consecutive addresses each board takes (BoardAddresses.h); none: 1. Read at each
    // choice: a change makes the source again. More than 1 draws from mac.txt alone: with a
    // ledger named, every press is refused.
    std::function<int()> addresses;
};

class TAddressSourceChoice {
public:
    using TWarn = std::function<void(const std::string&)>;
    // The ledger the settings name now, or none for mac.txt alone; raises when they cannot
    // be read.
    using TReader = std::function<std::optional<TLedgerSettings>()>;
    // `warn` gets the ledger's conflicts; `waiter` waits for the ledger's server (see
    // TLedgerSource::SetWaiter), none to block.
    TAddressSourceChoice(TSourcePlace place, TReader reader, TWarn warn, TLedgerSource::TWaiter waiter = {});

    // Reads the settings again; whether they name another source than the last Make.
    bool Changed();
    // The source the settings name now; `logLine` says which ("Ledger ...", or "Error : "
    // and why it cannot be used), empty for mac.txt alone.
    std::unique_ptr<TAddressSource> Make(std::string& logLine);
    // The last Make gave a source that refuses every press, for this reason.
    bool Refused() const { return !refusal_.empty(); }
    const std::string& Refusal() const { return refusal_; }
    // The ledger's source the last Make gave (owned by its exchange), or none.
    TLedgerSource* Ledger() const { return ledger_; }

private:
    std::string Key(std::string* error, std::string* reason, std::optional<TLedgerSettings>* settings);

    std::string KeyOf(std::string* error, std::string* reason, std::optional<TLedgerSettings>* settings);
    int Board() const;
    TSourcePlace place_;
    TReader reader_;
    TWarn warn_;
    TLedgerSource::TWaiter waiter_;
    std::string made_;
    bool madeOnce_ = false;
    std::string refusal_;
    TLedgerSource* ledger_ = nullptr;
};

// The reader of the window: the stored ledger setting.
std::optional<TLedgerSettings> StoredLedger();
