#pragma once
// A fresh database on the program's server with the ledger's schema and one range "line".
#include <sstream>
#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "support/PgServer.h"

inline std::string NewLedgerDatabase(uint64_t first, uint64_t last) {
    std::string conninfo = PgServer::Shared().ConnInfo(PgServer::Shared().CreateDatabase());
    TLedger setup(conninfo);
    setup.Prepare();
    setup.CreateRange("line", first, last);
    return conninfo;
}

// The exported rows of range "line": address, range, state, station, ... (the fields a
// test reads come before any quoted one).
inline std::vector<std::vector<std::string>> LedgerRows(const std::string& conninfo) {
    TLedger ledger(conninfo);
    std::ostringstream csv;
    ledger.ExportCsv(csv, "line");
    std::istringstream lines(csv.str());
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        rows.emplace_back();
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');)
            rows.back().push_back(f);
    }
    return rows;
}
