#pragma once
// The shared ledger: one PostgreSQL database from which every station of a line draws its
// addresses, so that none is handed out twice, and which records what became of each.
//
// An address whose bytes may have reached a device (sent, short, failed) is never handed
// out again; a returned one (given back before anything went out, or an unused lease
// address at a clean close) goes out again before any new one. What a station holds when
// it dies (leased, reserved) stays with it until an operator releases it.
//
// Every call is one committed transaction, bounded by the session's timeouts, and raises
// ELedger on failure. One thread at a time.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ledger/PgSession.h"

// What became of an address the station held.
enum class TLedgerOutcome { loSent, loShort, loFailed, loReturned };
const char* LedgerOutcomeName(TLedgerOutcome outcome);

struct TLedgerOutcomeRecord {
    uint64_t address = 0;
    std::string station;
    std::string port;
    TLedgerOutcome outcome = TLedgerOutcome::loSent;
    long long sent = 0;
    long long total = 0;
    std::string detail;
    // When the station saw it, ISO 8601 (an outcome written late keeps its own time).
    std::string time;
};

struct TLedgerRow {
    uint64_t address = 0;
    std::string range, state, station, port, takenAt, outcomeAt, detail;
    std::optional<long long> sent, total;
    int issues = 0;
};

struct TLedgerCounts {
    long long leased = 0, reserved = 0, sent = 0, shortSent = 0, failed = 0, returned = 0;
};

struct TRangeStatus {
    std::string name;
    uint64_t first = 0, last = 0;
    long long fresh = 0; // never handed out
    TLedgerCounts counts;
    long long Left() const { return fresh + counts.returned; }
};

struct TStationStatus {
    std::string range, station;
    TLedgerCounts counts;
};

struct TFindResult {
    std::optional<TLedgerRow> row;
    std::string range; // the range the address lies in, empty when none
};

struct TReleaseResult {
    long long returned = 0; // leased, never used: handed out again
    long long failed = 0;   // reserved: may have reached a device, never handed out again
};

class TLedger {
public:
    TLedger(std::string conninfo, TLedgerTimeouts timeouts = {});

    // The server as it may be logged.
    const std::string& Description() const { return session_.Description(); }
    TPgSession& Session() { return session_; }

    // Creates or upgrades the schema; returns the version found before.
    int Prepare();

    // A new range; its first and last address share their upper six digits, and it may not
    // overlap another.
    void CreateRange(const std::string& name, uint64_t first, uint64_t last);

    // One address for one press, held as `reserved` by the station. None: the range is used up.
    std::optional<uint64_t> Reserve(const std::string& range, const std::string& station,
                                    const std::string& port);
    // Up to `count` addresses held as `leased`; fewer near the end of the range, none when used up.
    std::vector<uint64_t> Lease(const std::string& range, const std::string& station, int count);

    // Records what became of an address the station held. Writing the same outcome again
    // is accepted (a late write after an outage may repeat); any other disagreement raises
    // ELedger lfConflict.
    void RecordOutcome(const TLedgerOutcomeRecord& record);
    // An address the station took and lost track of (it stopped before the outcome was
    // known): failed, since it may be in a device. Does nothing when an outcome is there.
    void SettleUnknown(uint64_t address, const std::string& station, const std::string& port);
    // Gives back the station's unused lease addresses (a clean close); returns how many.
    long long ReturnLeased(const std::string& station, const std::vector<uint64_t>& addresses);
    // An operator's release of what a dead station held, in one range or all.
    TReleaseResult Release(const std::string& station, const std::string& range = {});

    std::vector<TRangeStatus> Ranges();
    std::vector<TStationStatus> Stations(const std::string& range = {});
    TFindResult Find(uint64_t address);
    // Every address handed out, as CSV with a header line; one range or all.
    void ExportCsv(std::ostream& out, const std::string& range = {});

private:
    std::vector<uint64_t> Take(const std::string& range, const std::string& station, const std::string& port,
                               int count, const char* state);
    TPgSession session_;
};
