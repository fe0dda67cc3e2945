#pragma once
// A station's side of the ledger: holds the station's name, takes the address for each
// press, records outcomes, and keeps a journal (one per station name, see JournalPlace) so that nothing is
// lost or used twice in an outage, a crash, a lost answer or a release:
//
//   start               a fresh nonce is journalled, then the name is claimed with it
//   leased addresses    journalled after the ledger committed them, before any is used;
//                       one the ledger committed but the journal never got was never used
//   taken               journalled (flushed) before the address may go out; one taken and
//                       never given an outcome is settled as failed at the next start
//   outcomes            journalled first, then written to the ledger; those the ledger
//                       could not take are written when it answers again
//   returns             journalled before they are asked for: such an address is never
//                       used again by this station, whatever the answer
//   checks              a sent hand-out whose device is being checked is journalled with
//                       its outcome; the check's result is journalled, then written like
//                       an outcome (after it). One a stop cut short is unverified at the
//                       next start. An address of its own lease that a device reported
//                       holding is never used (journalled as taken, so it is burnt)
//
// Every entry names its hand-out. Before any take after an outage, and at start, the
// journal is reconciled with the ledger: what the ledger no longer gives to this station is
// dropped, what it gives that the journal never took goes back, and both are reported as
// conflicts. A station that finds its name gone (released, or taken by a copy of its
// journal) programs nothing more.
//
// With a lease of 1 every press reserves in the ledger (one committed transaction);
// with K > 1 a press takes the next address of the lease and only a spent lease needs the
// server. A lease left by a crash is used before the server answers only when its process
// ran on this boot of this machine (the journal's lock proves it has ended).
//
// Several presses may hold addresses at once (the slots of one station, one name, one journal):
// each take is journalled before its address may go out, and each outcome names its address.
// A crash with several in flight settles each of them failed at the next start.
//
// One thread at a time. Calls that need the server raise ELedger when it fails; the
// journal's failures (see LedgerJournal, a damaged line among them) raise ELedger lfConfig
// with the file's name.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "ledger/LedgerJournal.h"
#include "ledger/LedgerSettings.h"

// Something the ledger and the journal disagreed on, or a refused write: always reported.
struct TLedgerConflict {
    std::optional<uint64_t> address;
    std::string detail;
};

class TLedgerStation {
public:
    // The journal's name beside mac.txt in earlier versions (see MergeOldJournal).
    static constexpr const char* kOldJournal = "mac-ledger.journal";

    // `station` is the name the ledger knows it by; `folder` holds the journal (JournalFolder
    // in production), named after the station; `macFile` is noted inside.
    TLedgerStation(TLedgerSettings settings, std::string station, std::string folder,
                   std::string macFile = {});
    ~TLedgerStation(); // like a crash: the lease stays with the station
    TLedgerStation(const TLedgerStation&) = delete;
    TLedgerStation& operator=(const TLedgerStation&) = delete;

    // The journal of this station under a name an earlier rule gave it (`earlier`), with
    // anything in it, becomes the journal of `station` before that one opens: the ledger's
    // holding and what it holds move to `station` (by the journal's token and nonces), then
    // the journal is renamed. Returns the note for the log; none when there is nothing to
    // take over. Raises ELedger when it cannot be done (the server does not answer, both
    // journals hold addresses, another journal holds a name); nothing is moved then.
    static std::optional<std::string> TakeOver(const TLedgerSettings& settings, const std::string& earlier,
                                               const std::string& station, const std::string& folder,
                                               const std::string& macFile = {});

    // Reads and locks the journal, then (if the server answers) checks the schema, claims
    // the name, reconciles and writes kept outcomes. Returns notes for the log. Raises when
    // the journal cannot be used, the name is in use elsewhere or the schema does not fit;
    // an unreachable server is only a note when a trusted lease is left, otherwise it raises.
    std::vector<std::string> Open();
    // Writes kept outcomes, gives back the unused lease and, with nothing left open, frees
    // the name; returns notes. Never raises.
    std::vector<std::string> Close();

    // The address for one press, journalled; it is in flight until its Finish. None: the range
    // is used up. Raises ELedger when no address could be had (lfNameLost once the name is
    // gone); nothing may be sent then.
    std::optional<uint64_t> Take(const std::string& port);
    // The board's scanned serial on the address last taken (or on `address`, in flight), in
    // the ledger only (the record beside mac.txt keeps it too). Returns why it is not there;
    // raises nothing.
    std::optional<std::string> RecordSerial(const std::string& serial);
    std::optional<std::string> RecordSerial(uint64_t address, const std::string& serial);
    // Records the outcome of the address last taken (journal, then ledger). Returns a note
    // when the ledger could not take it now (it is kept and written later). Raises only
    // when the journal cannot be written.
    // `device`: the identity seen; `checkFollows`: the device's check follows (Check).
    std::optional<std::string> Finish(TLedgerOutcome outcome, long long sent, long long total,
                                      const std::string& detail, const std::string& device = {},
                                      bool checkFollows = false);
    // The same for `address`, one of those in flight; nothing when it is not.
    std::optional<std::string> Finish(uint64_t address, TLedgerOutcome outcome, long long sent,
                                      long long total, const std::string& detail,
                                      const std::string& device = {}, bool checkFollows = false);
    // Addresses taken and not yet finished.
    size_t InFlight() const { return inFlight_.size(); }
    // Records the check of the last hand-out of `address` that awaits one (journal, then
    // ledger), as Finish does. `inDevice`: another address the device reports holding.
    std::optional<std::string> Check(uint64_t address, TLedgerCheck check, const std::string& reported,
                                     const std::string& device, std::optional<uint64_t> inDevice);

    // Writes kept outcomes if the server answers; returns notes.
    std::vector<std::string> WritePending();
    // Conflicts found since the last call.
    std::vector<TLedgerConflict> TakeConflicts();

    // Outcomes and checks not yet written to the ledger.
    size_t Pending() const;
    size_t LeaseLeft() const { return lease_.size(); }
    // The name was released or taken over: nothing more may be programmed.
    bool Lost() const { return lost_; }
    const std::string& Station() const { return station_; }
    const std::string& Path() const { return path_; }
    const TLedgerSettings& Settings() const { return settings_; }
    TLedger& Ledger() { return ledger_; }
    // The station's name and this process's nonce, as writes carry them.
    TLedgerWho Who() const { return {station_, nonce_}; }

private:
    enum class TKind { Leased, Taken, Outcome, Returning };
    struct TEntry {
        TKind kind = TKind::Leased;
        std::string port;
        TLedgerOutcomeRecord outcome;
    };
    using TStart = TJournalStart;

    void Append(const std::vector<TJournalEntry>& entries);
    void Replay(const std::vector<TJournalEntry>& journal);
    void Compact();
    bool ServerResting() const;
    void Failed();
    // Runs a server call; an outage marks the journal for reconciling, a lost name stops the station.
    template <class Fn> auto Server(Fn fn) -> decltype(fn());
    void Claim(std::vector<std::string>& notes);
    void Sync(std::vector<std::string>& notes);
    void Reconcile(std::vector<std::string>& notes);
    void ReturnUnused(const std::vector<THandout>& handouts);
    void Conflict(std::optional<uint64_t> address, const std::string& detail);
    void Lose(const std::string& why);
    void DropFromLease(const THandout& h);
    // Writes the checks whose outcome is written; false when the server stopped answering.
    bool WriteChecks(std::vector<std::string>& notes);

    TLedgerSettings settings_;
    std::string station_;
    std::string path_;
    std::string macFile_;
    TLedger ledger_;
    TLedgerJournal journal_;
    std::string token_, owner_, nonce_;
    std::vector<TStart> starts_; // since the last confirmed claim, this one last
    std::map<THandout, TEntry> entries_;
    struct TCheckEntry {
        bool awaiting = true; // the device is being checked; no result yet
        TLedgerCheckRecord record;
    };
    std::map<THandout, TCheckEntry> checks_;
    std::deque<THandout> lease_;
    // Taken, no outcome yet, by address; the last taken one, for the calls that name none.
    std::map<uint64_t, THandout> inFlight_;
    std::optional<uint64_t> last_;
    bool InFlight(const THandout& h) const {
        auto it = inFlight_.find(h.address);
        return it != inFlight_.end() && it->second == h;
    }
    bool claimed_ = false;    // the ledger confirmed this process's holding
    bool sync_ = false;       // the journal must be reconciled before the next take
    bool trustLease_ = false; // the lease may be used before the server answers
    bool lost_ = false;
    bool journalKnowsAll_ = false; // every hand-out the ledger gives this name is in the journal
    std::vector<TLedgerConflict> conflicts_;
    std::chrono::steady_clock::time_point restUntil_{};
    TLedgerSeen seen_; // the most this station has seen of the server, journalled
};
