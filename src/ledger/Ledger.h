#pragma once
// The shared ledger: one PostgreSQL database from which every station of a line draws its
// addresses, so that none is handed out twice, and which records what became of each.
//
// Every hand-out of an address has its own number (a returned address goes out again under
// a new one); every later write about it (outcome, return) names the hand-out it settles,
// so a write for an older hand-out never changes a newer one.
//
// A station's name is held by one process (ledger_station: its journal's token, host, boot,
// process and a nonce fresh at each start). Takes and writes carry the nonce and are refused
// (lfNameLost) when the name is no longer held with it. The holding never expires; it is
// freed by the holder's clean end with nothing left open, or by `ledger release`, which
// burns what the station held (failed: it may be in a device), or taken over by a restart
// of the same journal (see Claim).
//
// An address whose bytes may have reached a device (sent, short, failed) is never handed
// out again; a returned one goes out again before any new one. Only the station itself
// returns addresses, after proving from its journal that it never used them.
//
// Every call is one committed transaction, bounded by the session's timeouts, and raises
// ELedger on failure. One thread at a time.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
    long long handout = 0; // the hand-out it settles; 0: one from before hand-out numbers
    std::string device;    // the device's own identity, when known
};

// What the device's console said of the address it was sent.
enum class TLedgerCheck { lcVerified, lcMismatch, lcUnverified };
const char* LedgerCheckName(TLedgerCheck check);

struct TLedgerCheckRecord {
    uint64_t address = 0;
    std::string station;
    long long handout = 0; // the hand-out whose device was checked
    TLedgerCheck check = TLedgerCheck::lcUnverified;
    std::string reported; // what the device reported (twelve digits when an address)
    std::string device;   // its identity; empty when none was seen
    std::string time;     // when the station saw it, ISO 8601
    std::string port;
    // For a mismatch: the other address the device holds now; a range's address of it is spent.
    std::optional<uint64_t> inDevice;
};

// One hand-out of an address.
struct THandout {
    uint64_t address = 0;
    long long handout = 0;
    auto operator<=>(const THandout&) const = default;
};

// What a station has seen of the ledger's server: the newest timeline, the highest hand-out
// number and address. Every take passes it, so that a server that went back in time (a standby
// promoted after commits it never got) is noticed before it hands anything out.
struct TLedgerSeen {
    std::string system; // the server's cluster (its system identifier), whose timeline it is
    std::optional<int> timeline;
    long long handout = 0;
    std::optional<uint64_t> address;
    // Takes in what a take returned; whether anything grew.
    bool Note(const THandout& h, const std::string& system, int timeline);
    bool operator==(const TLedgerSeen&) const = default;
};

// A failover the ledger noticed and moved its ranges for.
struct TLedgerFailover {
    std::string at, station, reason;
    int fromTimeline = 0, toTimeline = 0;
    long long gap = 0, burnt = 0;
};

// Who writes: the station's name and the nonce its holding process got at start.
struct TLedgerWho {
    std::string station;
    std::string nonce;
};

// The process that holds a station's name.
struct TLedgerHolder {
    std::string name, token, host, boot, process, nonce, since;
    // "host bench1, process 4711 (since 2026-12-15T13:20:08Z)", for messages.
    std::string Where() const;
};

enum class TClaimKind {
    ckNew,       // the name was free
    ckSuccessor, // this journal's earlier process held it and is gone: its lease goes on
    ckTakeover,  // held under this journal's token from another boot (a reboot, or a clone):
                 // what it held is burnt, since a copy of the journal may still be running
};
struct TClaimResult {
    TClaimKind kind = TClaimKind::ckNew;
    long long burnt = 0;
};

struct TLedgerRow {
    uint64_t address = 0;
    std::string range, state, station, port, takenAt, outcomeAt, detail;
    std::optional<long long> sent, total;
    int issues = 0;
    long long handout = 0;
    std::string checked, reported, device, checkedAt; // checked: empty when not checked
    std::string serial;                               // the board's scanned serial; empty when none
};

struct TLedgerCounts {
    long long leased = 0, reserved = 0, sent = 0, shortSent = 0, failed = 0, returned = 0;
    long long verified = 0, mismatch = 0, unverified = 0; // of the checked hand-outs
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
    long long failed = 0; // leased or reserved: may be in a device, never handed out again
    bool held = false;    // a process held the name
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

    // Takes the station's name for `me` (nonce fresh). Free: taken (ckNew). Held under
    // another token, or by a live process (`alive`, asked only for a holder on this host and
    // boot), or under a nonce `mine` does not hold (a copy of the journal started since):
    // raises lfNameInUse naming where it is in use. Otherwise see TClaimKind.
    TClaimResult Claim(const TLedgerHolder& me, const std::set<std::string>& mine,
                       const std::function<bool(const TLedgerHolder&)>& alive);
    std::optional<TLedgerHolder> Holder(const std::string& station);
    // Moves the holding of `from` (held by the journal of `token`, under one of the nonces
    // `mine`) and what it holds, the sent hand-outs `checks` among it, to `to`. Returns
    // "renamed", "done" (moved before), "free" (`from` not held) or "in-use".
    std::string Rename(const std::string& from, const std::string& to, const std::string& token,
                       const std::set<std::string>& mine, const std::vector<long long>& checks);
    // Frees the name at a clean end, when the station holds no address any more; whether it did.
    bool Free(const TLedgerWho& who);

    // One address for one press, held as `reserved` by the station. None: the range is used up.
    // `seen`, when given, is passed and updated: a server behind a timeline seen raises
    // lfUnreachable (no hand-out is taken from it); one that went back moves the ranges first.
    std::optional<THandout> Reserve(const std::string& range, const TLedgerWho& who, const std::string& port,
                                    TLedgerSeen* seen = nullptr);
    // Up to `count` addresses held as `leased`; fewer near the end of the range, none when used up.
    std::vector<THandout> Lease(const std::string& range, const TLedgerWho& who, int count,
                                TLedgerSeen* seen = nullptr);

    // Records what became of a hand-out the station holds. Writing the same outcome again
    // is accepted (a late write after a lost answer may repeat), and so is a return whose
    // hand-out the ledger has settled since; any other disagreement raises lfConflict.
    void RecordOutcome(const TLedgerOutcomeRecord& record, const std::string& nonce);
    // Records a device's check on the hand-out it settles (sent, or burnt since): written
    // again after a lost answer it changes nothing. A hand-out that is not the station's
    // (or not settled) raises lfConflict. With `inDevice` of a range, that address is spent
    // (failed, "in a device") and never handed out; returns the conflict when it was handed
    // out before (another station's, or already sent): two devices may hold it.
    std::optional<std::string> RecordCheck(const TLedgerCheckRecord& check, const std::string& nonce);
    // The board's scanned serial on a hand-out the station holds (in any state); false when
    // the ledger has no such hand-out of that station.
    bool RecordSerial(uint64_t address, long long handout, const TLedgerWho& who, const std::string& serial);
    // The addresses of every station's hand-outs whose board had this serial and may hold
    // them (reserved, sent, short, failed), ascending.
    std::vector<uint64_t> SerialHandouts(const TLedgerWho& who, const std::string& serial);
    // A hand-out the station took and lost track of (it stopped before the outcome was
    // known): failed, since it may be in a device. Does nothing when it is settled.
    void SettleUnknown(const THandout& h, const TLedgerWho& who, const std::string& port);
    // Gives back hand-outs the station proved unused; returns how many were still held.
    long long ReturnHandouts(const TLedgerWho& who, const std::vector<THandout>& handouts);
    // The hand-outs the ledger gives to the station (leased or reserved). Raises lfNameLost
    // when the name is not held with who.nonce.
    std::vector<THandout> Held(const TLedgerWho& who);
    // An operator's release of a station: its name is freed and every address it holds
    // becomes failed ("released; may be in a device").
    TReleaseResult Release(const std::string& station);
    // Lets the database role act as these stations ("*": every one): EXECUTE on the
    // stations' functions only. The owner's; raises lfConfig when the role does not exist.
    void Admit(const std::string& role, const std::vector<std::string>& stations);
    // The failovers noticed, oldest first; the gap a failover skips (none: the default rule).
    std::vector<TLedgerFailover> Failovers();
    void SetFailoverGap(std::optional<long long> gap);
    std::optional<long long> FailoverGap();

    std::vector<TRangeStatus> Ranges();
    std::vector<TStationStatus> Stations(const std::string& range = {});
    TFindResult Find(uint64_t address);
    // Every hand-out whose device had this identity, or whose board this scanned serial,
    // oldest first (a reworked board appears once per programming).
    std::vector<TLedgerRow> FindDevice(const std::string& device);
    // Every address handed out, as CSV with a header line; one range or all.
    void ExportCsv(std::ostream& out, const std::string& range = {});

private:
    std::vector<THandout> Take(const std::string& range, const TLedgerWho& who, const std::string& port,
                               int count, const char* state, TLedgerSeen* seen);
    // After a write that changed nothing: raises lfNameLost when the name is not held with the nonce.
    void CheckHeld(const TLedgerWho& who);
    TPgSession session_;
};
