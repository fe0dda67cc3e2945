#pragma once
// A fresh database on the program's server with the ledger's schema and one range "line".
#include <string>

#include "ledger/Ledger.h"
#include "support/PgServer.h"

inline std::string NewLedgerDatabase(uint64_t first, uint64_t last) {
    std::string conninfo = PgServer::Shared().ConnInfo(PgServer::Shared().CreateDatabase());
    TLedger setup(conninfo);
    setup.Prepare();
    setup.CreateRange("line", first, last);
    return conninfo;
}
