#pragma once
// Which ledger a station uses, kept for this user beside the port settings but in the
// program's own key (HKEY_LOCAL_MACHINE\Software\Quorvel\MacWriter), so the window and
// mac-station share it. No connection setting stored: no ledger, mac.txt as always.
#include <string>

#include "ledger/PgSession.h"

struct TLedgerSettings {
    std::string conninfo; // libpq connection string, never with a password
    std::string range;
    std::string station; // empty: host name and port
    int lease = 1;       // addresses taken at once; 1 reserves at each press
    TLedgerTimeouts timeouts;

    bool Enabled() const { return !conninfo.empty(); }
    // Raises ELedger lfConfig naming what is not usable (a password, no range, a lease < 1...).
    void Check() const;
};

// The stored settings; defaults where nothing is stored. Raises EComPort on a damaged store.
TLedgerSettings LoadLedgerSettings();
// Checks, then stores. Raises ELedger (not usable) or EComPort (the store failed).
void StoreLedgerSettings(const TLedgerSettings& settings);

// The station's name when none is set: host name, and the port's path without "/dev/" when
// one is given ("bench1:ttyUSB0"), so several stations on one host stay apart.
std::string DefaultStationName(const std::string& port);
