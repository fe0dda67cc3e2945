#pragma once
// One ledger station shared by the slots of one process: one name, one journal, one lease.
// Each slot draws through a source of its own (Slot()), all on the station's one thread;
// each holds its own reservation, several at once, each journalled before its "S" and
// finished by its own address. mac.txt's bytes and the record beside it are the station's.
// A crash with several in flight leaves each taken without an outcome: the next start marks
// each failed in the ledger (and in the record), and none is handed out again.
#include <memory>
#include <string>

#include "station/LedgerSource.h"

class TSharedLedgerSource {
public:
    TSharedLedgerSource(TLedgerSettings settings, std::string station, std::string folder);
    ~TSharedLedgerSource();
    TSharedLedgerSource(const TSharedLedgerSource&) = delete;
    TSharedLedgerSource& operator=(const TSharedLedgerSource&) = delete;

    // A slot's own source; it opens the station with its first Open (the others then get no
    // notes) and closes it with the last Close. The shared source outlives its slots.
    std::unique_ptr<TAddressSource> Slot(int number);
    TLedgerSource& Ledger() { return ledger_; }

private:
    class TSlotSource;
    std::vector<std::string> OpenOne();
    void CloseOne();

    TLedgerSource ledger_;
    int users_ = 0;
};
