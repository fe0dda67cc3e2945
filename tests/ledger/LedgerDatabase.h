#pragma once
// A fresh database on the program's server with the ledger's schema and one range "line",
// made by the superuser (the ledger's owner); stations use it as the role "station", which
// may only call the ledger's functions, as `ledger admit` allows.
#include <sstream>
#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "ledger/LedgerAdmin.h"
#include "ledger/ProcessIdentity.h"
#include "support/PgServer.h"

// The README's way for a station role, for `database`: a login role admitted by the owner
// (here for every station name), with no table rights.
inline void GrantStationRole(const std::string& database, const std::string& role = "station",
                             const std::vector<std::string>& stations = {"*"}) {
    PgServer& server = PgServer::Shared();
    server.Sql("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
               "') THEN CREATE ROLE " + role + " LOGIN; END IF; END $$");
    server.Sql("REVOKE ALL ON SCHEMA public FROM PUBLIC", database);
    TLedger(server.ConnInfo(database)).Admit(role, stations);
}

// The ledger prepared by its owner; the connection string of the station role.
inline std::string NewLedgerDatabase(uint64_t first, uint64_t last) {
    std::string database = PgServer::Shared().CreateDatabase();
    TLedger setup(PgServer::Shared().ConnInfo(database));
    setup.Prepare();
    setup.CreateRange("line", first, last);
    GrantStationRole(database);
    return PgServer::Shared().ConnInfo(database, "station");
}

// The owner's connection to the database of a station's connection string.
inline std::string OwnerConnInfo(const std::string& stationConnInfo) {
    std::string c = stationConnInfo;
    return c.replace(c.rfind("user=station"), 12, "user=postgres");
}

// The database a connection string names.
inline std::string DatabaseOf(const std::string& conninfo) {
    size_t at = conninfo.find("dbname=") + 7;
    return conninfo.substr(at, conninfo.find(' ', at) - at);
}

// Takes a station's name for a test's direct calls; the nonce writes carry.
inline TLedgerWho HoldName(TLedger& ledger, const std::string& name) {
    TLedgerHolder me{name, RandomToken(), "test-host", "test-boot", "0@0", RandomToken(), ""};
    ledger.Claim(me, {}, nullptr);
    return {name, me.nonce};
}

// The exported rows of range "line": address, range, state, station, ... (the fields a
// test reads come before any quoted one).
inline std::vector<std::vector<std::string>> LedgerRows(const std::string& conninfo) {
    TLedger ledger(conninfo.find("user=station") == std::string::npos ? conninfo : OwnerConnInfo(conninfo));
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

// `mac-station ledger ARGS` in this process: its status and what it printed.
struct TLedgerCommandResult {
    int status;
    std::string out, err;
};
inline TLedgerCommandResult RunLedger(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = RunLedgerCommand(args, out, err);
    return {status, out.str(), err.str()};
}
