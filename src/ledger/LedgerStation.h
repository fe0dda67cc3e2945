#pragma once
// A station's side of the ledger: takes the address for each press, records outcomes,
// and keeps a journal beside mac.txt (mac-ledger.journal) so that nothing is lost in an
// outage or a crash:
//
//   leased addresses    journalled after the ledger committed them, before any is used;
//                       a station restarted after a crash goes on with the unused ones
//   taken               journalled (flushed) before the address may go out; one taken and
//                       never given an outcome is settled as failed at the next start
//   outcomes            journalled first, then written to the ledger; those the ledger
//                       could not take are written when it answers again
//
// With a lease of 1 every press reserves in the ledger (one committed transaction);
// with K > 1 a press takes the next address of the lease and only a spent lease needs the
// server. After a failed call the server is left alone for a while, so presses in an
// outage do not each wait out the connect timeout.
//
// One thread at a time. Calls that need the server raise ELedger when it fails; the
// journal's failures raise ELedger lfConfig with the file's name.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "ledger/LedgerSettings.h"

class TLedgerStation {
public:
    static constexpr const char* kJournal = "mac-ledger.journal";

    // `station` is the name the ledger knows it by; `folder` holds the journal.
    TLedgerStation(TLedgerSettings settings, std::string station, std::string folder);
    ~TLedgerStation(); // like a crash: the lease stays with the station
    TLedgerStation(const TLedgerStation&) = delete;
    TLedgerStation& operator=(const TLedgerStation&) = delete;

    // Reads and locks the journal, then (if the server answers) upgrades the schema,
    // settles what an earlier run left and writes kept outcomes. Returns notes for the log.
    // Raises when the journal cannot be used; an unreachable server is only a note when a
    // lease is left to work with, otherwise it raises.
    std::vector<std::string> Open();
    // Gives back the unused lease, writes kept outcomes; returns notes. Never raises.
    std::vector<std::string> Close();

    // The address for one press, journalled. None: the range is used up. Raises ELedger
    // when no address could be had; nothing may be sent then.
    std::optional<uint64_t> Take(const std::string& port);
    // Records the outcome of the address last taken (journal, then ledger). Returns a note
    // when the ledger could not take it now (it is kept and written later). Raises only
    // when the journal cannot be written.
    std::optional<std::string> Finish(TLedgerOutcome outcome, long long sent, long long total,
                                      const std::string& detail);

    // Writes kept outcomes if the server answers; returns notes.
    std::vector<std::string> WritePending();
    size_t Pending() const { return pending_.size(); }
    size_t LeaseLeft() const { return lease_.size(); }
    const std::string& Station() const { return station_; }
    const TLedgerSettings& Settings() const { return settings_; }
    TLedger& Ledger() { return ledger_; }

private:
    void Append(const std::string& lines);
    void Compact();
    bool ServerResting() const;
    void Failed();

    TLedgerSettings settings_;
    std::string station_;
    std::string path_;
    TLedger ledger_;
    int fd_ = -1;
    std::deque<uint64_t> lease_;
    std::map<uint64_t, TLedgerOutcomeRecord> pending_;
    std::optional<uint64_t> taken_;
    std::string takenPort_;
    std::chrono::steady_clock::time_point restUntil_{};
};
