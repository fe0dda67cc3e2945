/*
 * Hands out addresses from a ledger on a database server and keeps a local journal of them, so
 * that a restart or an outage can be picked up from what the journal says. Open replays the
 * journal into entries_, lease_ and checks_, claims the station name and compares both sides;
 * Take, Finish and Check then move a hand-out on, and Close returns what is unused. A step goes to
 * the journal before the maps in memory follow it. Server calls mostly pass through Server, which
 * turns failures into shared state: sync_ asks for a new comparison, restUntil_ holds back sends
 * and lost_ stops the station.
 */
#include "ledger/LedgerStation.h"

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <sys/time.h>
#include <type_traits>
#include <utility>

#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "ledger/PrintableText.h"
#include "ledger/ProcessIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/CalendarTime.h"

namespace {

// How long Finish and Check keep results in the journal without trying the server after it was
// unreachable or timed out, so that a press does not wait for one timeout after another.
constexpr auto kRest = std::chrono::seconds(10);

// UTC with milliseconds cut, not rounded: tm_year 126 and tm_mon 0 give "2026-01", and 45678
// microseconds give ".045Z". The zero-padded fields make these texts sort by time.
std::string NowText() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm t{};
    cport::UtcParts(tv.tv_sec, t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
    return text;
}

using TJ = TJournalKind;

TJournalEntry Line(TJournalKind kind, const THandout& h) {
    return TJournalEntry::Handout(kind, h);
}

std::string Named(const THandout& h) {
    return MacAddressDigits(h.address) + " (hand-out " + std::to_string(h.handout) + ")";
}

} // namespace

// A slash is added only to a folder that is not empty and lacks one: "/a" becomes "/a/", and ""
// leaves a bare file name. The later initialisers read settings_, station_ and path_, so the class
// must declare those members before ledger_ and journal_.
TLedgerStation::TLedgerStation(TLedgerSettings settings, std::string station, std::string folder,
                               std::string macFile)
    : settings_(std::move(settings)), station_(std::move(station)),
      path_((folder.empty() || folder.back() == '/' ? folder : folder + "/") + JournalFileName(station_)),
      macFile_(std::move(macFile)), ledger_(settings_.conninfo, settings_.timeouts), journal_(path_) {
    settings_.Check();
}

TLedgerStation::~TLedgerStation() = default;

void TLedgerStation::Append(const std::vector<TJournalEntry>& entries) {
    journal_.Append(entries);
}

// Rewrites the journal as the lines from which Replay rebuilds the present state; a kind of entry
// left out here would be gone at the next start. The starts must come before the claimed line,
// because Replay drops the starts that precede the claimed nonce.
void TLedgerStation::Compact() {
    std::vector<TJournalEntry> text = {TJournalEntry::Text(TJ::jkHeader, station_),
                                       TJournalEntry::Text(TJ::jkToken, token_)};
    if (!macFile_.empty()) text.push_back(TJournalEntry::Text(TJ::jkMacFile, macFile_));
    for (const TJournalStart& s : starts_)
        text.push_back(TJournalEntry::Start(s));
    if (claimed_) text.push_back(TJournalEntry::Text(TJ::jkClaimed, nonce_));
    for (const auto& [h, e] : entries_) {
        if (e.kind == TKind::Leased)
            text.push_back(Line(TJ::jkLeased, h));
        else if (e.kind == TKind::Taken)
            text.push_back(TJournalEntry::Taken(h, e.port));
        else if (e.kind == TKind::Outcome)
            text.push_back(TJournalEntry::Outcome(e.outcome));
        else if (e.kind == TKind::Returning)
            text.push_back(Line(TJ::jkReturning, h));
    }
    // An awaiting check is written as its hand-out only. Replay needs no more, since Open closes
    // such a check as unverified.
    for (const auto& [h, c] : checks_)
        text.push_back(c.awaiting ? Line(TJ::jkAwaiting, h) : TJournalEntry::Check(c.record));
    if (!(seen_ == TLedgerSeen{})) text.push_back(TJournalEntry::Seen(seen_));
    journal_.Compact(text);
}

// Does nothing when the hand-out is not in the lease, so callers may use it for a hand-out in
// whatever state.
void TLedgerStation::DropFromLease(const THandout& h) {
    for (auto it = lease_.begin(); it != lease_.end(); ++it)
        if (*it == h) {
            lease_.erase(it);
            return;
        }
}

// Rebuilds what the last runs left: the token, the starts since the last confirmed claim,
// the unused lease, what was taken without an outcome, outcomes the ledger has not got yet
// and returns it has not confirmed.
void TLedgerStation::Replay(const std::vector<TJournalEntry>& journal) {
    // Later lines override earlier ones, so the file must keep the order of events. Leased, taken
    // and outcome lines for one hand-out end as a single Outcome entry, with nothing left in
    // lease_.
    for (const TJournalEntry& j : journal) {
        const THandout& h = j.handout;
        switch (j.kind) {
        case TJ::jkHeader: owner_ = j.text; break;
        case TJ::jkToken: token_ = j.text; break;
        case TJ::jkMacFile: break;
        case TJ::jkStart: starts_.push_back(j.start); break;
        // With starts A, B and C, a claim of B leaves B and C. A nonce that matches no start
        // empties the list.
        case TJ::jkClaimed:
            // A confirmed claim: earlier starts can no longer be what the ledger holds.
            while (!starts_.empty() && starts_.front().nonce != j.text)
                starts_.erase(starts_.begin());
            break;
        case TJ::jkLeased:
            entries_[h] = {TKind::Leased, "", {}};
            lease_.push_back(h);
            break;
        case TJ::jkTaken:
            DropFromLease(h);
            entries_[h] = {TKind::Taken, j.port, {}};
            break;
        case TJ::jkOutcome: {
            DropFromLease(h);
            // The record takes the name of the station that reads it, so that after a take-over an
            // outcome is sent under the new name.
            TLedgerOutcomeRecord o = j.outcome;
            o.station = station_;
            entries_[h] = {TKind::Outcome, o.port, o};
            break;
        }
        case TJ::jkReturning:
            DropFromLease(h);
            entries_[h] = {TKind::Returning, "", {}};
            break;
        case TJ::jkAwaiting: {
            TLedgerCheckRecord c;
            c.address = h.address;
            c.station = station_;
            c.handout = h.handout;
            checks_[h] = {true, c};
            break;
        }
        case TJ::jkChecked: {
            TLedgerCheckRecord c = j.check;
            c.station = station_;
            checks_[h] = {false, c};
            break;
        }
        case TJ::jkCheckWritten: checks_.erase(h); break;
        case TJ::jkSeen:
            // Timelines are compared only within one system, so a change of system forgets the old
            // one first. The address and hand-out marks only rise: hand-outs 7 and then 5 leave 7.
            if (j.seen.system != seen_.system) seen_.timeline.reset();
            seen_.system = j.seen.system;
            if (j.seen.timeline && (!seen_.timeline || *j.seen.timeline > *seen_.timeline))
                seen_.timeline = j.seen.timeline;
            if (j.seen.address && (!seen_.address || *j.seen.address > *seen_.address))
                seen_.address = j.seen.address;
            seen_.handout = std::max(seen_.handout, j.seen.handout);
            break;
        // These three end a hand-out's entry. A check for it stays in checks_ until its own
        // jkCheckWritten line.
        case TJ::jkWritten:
        case TJ::jkReturned:
        case TJ::jkDropped:
            DropFromLease(h);
            entries_.erase(h);
            break;
        }
    }
}

bool TLedgerStation::ServerResting() const {
    return std::chrono::steady_clock::now() < restUntil_;
}
// A call that got no answer may still have been carried out by the server, so a comparison is due
// before the two sides can be taken as equal. The steady clock keeps the rest independent of
// changes to the system time.
void TLedgerStation::Failed() {
    restUntil_ = std::chrono::steady_clock::now() + kRest;
    sync_ = true;
}

void TLedgerStation::Conflict(std::optional<uint64_t> address, const std::string& detail) {
    conflicts_.push_back({address, detail});
}

// Hands the list over and leaves it empty, so each conflict is reported once.
std::vector<TLedgerConflict> TLedgerStation::TakeConflicts() {
    return std::exchange(conflicts_, {});
}

// Only the first reason is reported. Nothing here sets lost_ back, so the station programs nothing
// more until it is created anew.
void TLedgerStation::Lose(const std::string& why) {
    if (!lost_) Conflict(std::nullopt, why);
    lost_ = true;
}

// Runs one ledger call and notes how it went. Success ends the rest at once, a lost name stops the
// station, and an outage starts the rest; other faults, such as a conflict, change no state. The
// error is passed on in each case, so the caller decides what becomes of its entry. The two
// branches exist because a void result cannot be held in a variable.
template <class Fn> auto TLedgerStation::Server(Fn fn) -> decltype(fn()) {
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            restUntil_ = {};
        } else {
            auto result = fn();
            restUntil_ = {};
            return result;
        }
    } catch (const ELedger& e) {
        if (e.Fault() == TLedgerFault::lfNameLost)
            Lose(e.what());
        else if (e.Fault() == TLedgerFault::lfUnreachable || e.Fault() == TLedgerFault::lfTimeout)
            Failed();
        throw;
    }
}

// Takes the station name in the ledger. The nonces of all starts since the last confirmed claim go
// along, because a claim whose answer was lost may be the one the ledger holds; without them this
// journal would not know its own hold. Open must have added the present start first.
void TLedgerStation::Claim(std::vector<std::string>& notes) {
    TProcessIdentity me = ThisProcess();
    std::set<std::string> mine;
    for (const TStart& s : starts_)
        mine.insert(s.nonce);
    TLedgerHolder holder{station_, token_, me.host, me.boot, me.process, nonce_, ""};
    TClaimResult r = Server([&] {
        CheckLedgerSchema(ledger_.Session());
        // The callback reports a holder as alive only when its process is not this one and
        // ProcessAlive confirms it.
        return ledger_.Claim(holder, mine, [&](const TLedgerHolder& h) {
            return h.process != me.process && ProcessAlive(h.process);
        });
    });
    claimed_ = true;
    // A new claim means the name was not held on behalf of this journal, so hand-outs that only
    // the ledger knows are not proven unused. Reconcile then burns them instead of returning them.
    journalKnowsAll_ = r.kind != TClaimKind::ckNew;
    Append({TJournalEntry::Text(TJ::jkClaimed, nonce_)});
    // The last start is the one just confirmed; the earlier nonces can no longer be held. The list
    // must not be empty here, or end() - 1 would be invalid.
    starts_.erase(starts_.begin(), starts_.end() - 1);
    if (r.kind == TClaimKind::ckTakeover)
        Conflict(std::nullopt, "The station name " + PrintableText(station_) +
                                   " was held by an earlier start of this journal on another boot (a "
                                   "reboot, or a copy of this machine): " +
                                   std::to_string(r.burnt) +
                                   " addresses it held are marked failed and its lease is not used");
    if (r.kind == TClaimKind::ckNew && !entries_.empty())
        notes.push_back("The station name " + PrintableText(station_) +
                        " was free: the journal is compared with the ledger");
}

// Returns hand-outs in three steps: a returning line, the ledger call, a returned line. When the
// call throws, the entries stay as Returning, and a later Reconcile either repeats the return or
// closes them if the ledger no longer lists them.
void TLedgerStation::ReturnUnused(const std::vector<THandout>& handouts) {
    if (handouts.empty()) return;
    std::vector<TJournalEntry> asked, settled;
    for (const THandout& h : handouts) {
        asked.push_back(Line(TJ::jkReturning, h));
        settled.push_back(Line(TJ::jkReturned, h));
    }
    // Journal first: whatever the answer, these are never used again here.
    Append(asked);
    for (const THandout& h : handouts) {
        DropFromLease(h);
        entries_[h] = {TKind::Returning, "", {}};
    }
    Server([&] { ledger_.ReturnHandouts(Who(), handouts); });
    Append(settled);
    for (const THandout& h : handouts)
        entries_.erase(h);
}

// Compares the journal with what the ledger gives to this station. Runs with the name held.
void TLedgerStation::Reconcile(std::vector<std::string>& notes) {
    std::vector<THandout> held = Server([&] { return ledger_.Held(Who()); });
    std::set<THandout> given(held.begin(), held.end());
    std::vector<THandout> unknown, toReturn;
    for (const THandout& h : held)
        if (!entries_.count(h)) unknown.push_back(h);
    // A copy, because the loop erases from entries_ while it goes through them.
    std::vector<std::pair<THandout, TEntry>> entries(entries_.begin(), entries_.end());
    for (const auto& [h, e] : entries) {
        bool in = given.count(h) > 0;
        switch (e.kind) {
        case TKind::Leased:
            // Someone else may have been given the address since, so it leaves the lease before
            // Take can reach it.
            if (!in) {
                Append({Line(TJ::jkDropped, h)});
                DropFromLease(h);
                entries_.erase(h);
                Conflict(h.address,
                         Named(h) + " of this station's lease is no longer its in the ledger (released or "
                                    "burnt); it is not used");
            }
            break;
        case TKind::Returning:
            // Still listed means the return did not take effect and is repeated below. Not listed
            // means it did and only the answer or the last journal line was missing.
            if (in) {
                toReturn.push_back(h);
            } else {
                Append({Line(TJ::jkReturned, h)});
                entries_.erase(h);
            }
            break;
        case TKind::Taken:
            if (InFlight(h)) break; // a press in progress
            // Without an outcome nobody can tell whether a device received the address, so it is
            // never treated as unused. The entry is closed in both cases, with a note or a
            // conflict to tell of it.
            if (in) {
                Server([&] { ledger_.SettleUnknown(h, Who(), e.port); });
                notes.push_back(MacAddressDigits(h.address) +
                                " was taken before the station stopped: marked failed in the ledger");
            } else {
                Conflict(h.address,
                         Named(h) + " was taken before the station stopped, and the ledger no longer gives "
                                    "it to this station (released); it may be in a device");
            }
            Append({Line(TJ::jkWritten, h)});
            entries_.erase(h);
            break;
        case TKind::Outcome: break; // written by WritePending
        }
    }
    if (!unknown.empty() && !journalKnowsAll_) {
        // Held under this name before this journal held it (a program from before names
        // were held): nothing proves them unused, so they are burnt.
        for (const THandout& h : unknown) {
            Server([&] { ledger_.SettleUnknown(h, Who(), ""); });
            Conflict(h.address,
                     Named(h) + " was held by this station name but is in no journal here; it may be in a "
                                "device and is marked failed");
        }
    } else if (!unknown.empty()) {
        ReturnUnused(unknown);
        for (const THandout& h : unknown)
            Conflict(h.address,
                     Named(h) + " was given to this station by the ledger but never reached its journal (an "
                                "answer was lost); it was never used and is returned");
    }
    ReturnUnused(toReturn);
    journalKnowsAll_ = true; // from now on every hand-out to this name is journalled here first
    // Cleared last, so that a call that throws above leaves a due comparison due.
    sync_ = false;
}

// The claim is made once per process; later calls only compare. It must come first, as the list of
// held hand-outs can be relied on only while the name is held.
void TLedgerStation::Sync(std::vector<std::string>& notes) {
    if (!claimed_) Claim(notes);
    Reconcile(notes);
}

// Moves the journal of an earlier station name to the present one, in the ledger and on disk.
// Returns nothing when the names are equal or the old journal holds no entries, and otherwise a
// note saying what was taken over. The order is ledger, file content, file name; a stop after
// either of the first two steps leaves the old path in place, so the next call finds it and goes
// on.
std::optional<std::string> TLedgerStation::TakeOver(const TLedgerSettings& settings,
                                                    const std::string& earlier, const std::string& station,
                                                    const std::string& folder, const std::string& macFile) {
    TLedgerStation old(settings, earlier, folder, macFile);
    // A station built only for its path, so that the target follows the constructor's naming rule.
    const std::string target = TLedgerStation(settings, station, folder).Path();
    if (earlier == station || !JournalHasEntries(old.path_)) return std::nullopt;
    const std::string what = "The journal " + old.path_ + " of station " + PrintableText(earlier) +
                             " (this station's name before it was named with its port)";
    if (JournalHasEntries(target))
        throw ELedger(TLedgerFault::lfConfig, what + " and " + target + " both hold addresses; release " +
                                                  PrintableText(earlier) + " (mac-station ledger release " +
                                                  PrintableText(earlier) + ")");
    std::vector<std::string> notes;
    // From here each way out must close the journal, which is why the outer catch closes it and
    // rethrows.
    const std::vector<TJournalEntry> journal = old.journal_.Open(notes);
    try {
        old.Replay(journal);
        // A take-over a crash cut short may have renamed it inside already.
        if (old.owner_ != earlier && old.owner_ != station)
            throw ELedger(TLedgerFault::lfConfig,
                          old.path_ + " holds addresses of station " + PrintableText(old.owner_));
        std::set<std::string> mine;
        for (const TStart& start : old.starts_)
            mine.insert(start.nonce);
        std::vector<long long> checks;
        for (const auto& [h, c] : old.checks_)
            checks.push_back(h.handout);
        // The ledger first: a crash before the file is renamed takes over again, and the
        // ledger answers that it was done.
        std::string kind;
        try {
            kind = old.Server([&] {
                CheckLedgerSchema(old.ledger_.Session());
                return old.ledger_.Rename(earlier, station, old.token_, mine, checks);
            });
        } catch (const ELedger& e) {
            // The fault is kept and only the text grows, so a caller can still tell an outage from
            // a wrong setting.
            throw ELedger(e.Fault(), std::string(e.what()) + "; " + what + " is taken over once it can be");
        }
        if (kind == "in-use")
            throw ELedger(TLedgerFault::lfConfig, what + " cannot be taken over: the ledger gives " +
                                                      PrintableText(earlier) + " or " +
                                                      PrintableText(station) + " to another journal");
        // Set before Compact, which writes station_ into the header; the file then already names
        // the new station when it is renamed.
        old.station_ = old.owner_ = station;
        old.Compact();
        // On POSIX, rename replaces an existing target in one step. The test above has ruled out a
        // target that holds entries.
        if (::rename(old.path_.c_str(), target.c_str()) != 0)
            throw ELedger(TLedgerFault::lfConfig,
                          what + " cannot be renamed to " + target + ": " + std::strerror(errno));
    } catch (...) {
        old.journal_.Close();
        throw;
    }
    old.journal_.Close();
    return what + " is taken over as " + target + ", with what it holds in the ledger";
}

// Works in two stages. The first is local: replay the journal and add this start, where a failure
// closes the journal and is raised. The second talks to the server, and there an outage is
// survived if a lease that may be trusted is left. The notes returned are for the operator.
std::vector<std::string> TLedgerStation::Open() {
    std::vector<std::string> notes;
    const std::vector<TJournalEntry> journal = journal_.Open(notes);
    try {
        Replay(journal);
        // Another station's journal is refused only while it has entries. Without entries it is
        // taken into use under this name, with a new token.
        if (!entries_.empty() && !owner_.empty() && owner_ != station_)
            throw ELedger(TLedgerFault::lfConfig, path_ + " holds addresses of station " +
                                                      PrintableText(owner_) +
                                                      "; run that station here, or give this one that name");
        if (journal.empty() || token_.empty() || owner_ != station_) {
            // A new journal, one from before tokens, or one whose station has nothing open.
            bool fresh = token_.empty() || owner_ != station_;
            // Starts recorded under another token say nothing about claims made with the new one,
            // so they are dropped with it.
            if (fresh) {
                token_ = RandomToken();
                starts_.clear();
            }
            std::vector<TJournalEntry> lines;
            if (journal.empty() || owner_ != station_)
                lines.push_back(TJournalEntry::Text(TJ::jkHeader, station_));
            owner_ = station_;
            lines.push_back(TJournalEntry::Text(TJ::jkToken, token_));
            if (!macFile_.empty()) lines.push_back(TJournalEntry::Text(TJ::jkMacFile, macFile_));
            Append(lines);
        }
        // Whether the lease may be used before the ledger answers: the journal's last process
        // ran on this boot, and the lock we hold proves it has ended.
        TProcessIdentity me = ThisProcess();
        // Must be worked out before this start is added, or back() would be this very process and
        // the test would always succeed.
        trustLease_ = !starts_.empty() && starts_.back().boot == me.boot && starts_.back().host == me.host;
        // The nonce is in the journal before Claim sends it. If the program stops in the middle of
        // the claim, the next start finds the nonce among its own and can recognise the hold.
        nonce_ = RandomToken();
        starts_.push_back({nonce_, me.boot, me.host, me.process});
        Append({TJournalEntry::Start(starts_.back())});
        // A check the last run did not see to its end cannot end now.
        std::vector<TJournalEntry> unverified;
        for (auto& [h, c] : checks_)
            if (c.awaiting) {
                c.awaiting = false;
                c.record.check = TLedgerCheck::lcUnverified;
                c.record.time = NowText();
                unverified.push_back(TJournalEntry::Check(c.record));
            }
        if (!unverified.empty()) Append(unverified);
    } catch (...) {
        journal_.Close();
        throw;
    }

    try {
        Sync(notes);
        auto more = WritePending();
        notes.insert(notes.end(), more.begin(), more.end());
        // Comes after the comparison and the sends, so that settled hand-outs leave the file.
        Compact();
    } catch (const ELedger& e) {
        // All three conditions are needed to go on: an outage, addresses left, and a last process
        // of this boot and host. A timeout with 12 addresses left is worked through; the same
        // timeout after a reboot is raised, as is a fault such as a wrong schema version.
        bool outage = e.Fault() == TLedgerFault::lfUnreachable || e.Fault() == TLedgerFault::lfTimeout;
        if (!outage || lease_.empty() || !trustLease_) {
            journal_.Close();
            if (outage && !lease_.empty())
                throw ELedger(e.Fault(), std::string(e.what()) +
                                             "; the lease in the journal was left by a process of another "
                                             "boot and is used only once the ledger confirms it");
            throw;
        }
        // The comparison is made up for by the next WritePending, or by a Take that needs the
        // server.
        sync_ = true;
        notes.push_back(std::string(e.what()) + "; working on from the lease");
    }
    if (!lease_.empty()) notes.push_back(std::to_string(lease_.size()) + " addresses left of the lease");
    // Without the server, what the last run left open stays in the journal for the next start.
    return notes;
}

// Counts what is ready to send, not hand-outs: one with both an outcome and a finished check
// counts as 2. Awaiting checks are left out, as they have no result yet.
size_t TLedgerStation::Pending() const {
    size_t n = 0;
    for (const auto& [h, e] : entries_)
        n += e.kind == TKind::Outcome;
    for (const auto& [h, c] : checks_)
        n += !c.awaiting;
    return n;
}

// Sends the finished checks. A check waits while its hand-out still has an unsent outcome, so the
// ledger learns the outcome first. Returns false when the name is lost or the server fails, with
// the remaining checks kept; a conflict counts as an answer and the loop goes on.
bool TLedgerStation::WriteChecks(std::vector<std::string>& notes) {
    for (auto it = checks_.begin(); it != checks_.end();) {
        auto outcome = entries_.find(it->first);
        if (it->second.awaiting || (outcome != entries_.end() && outcome->second.kind == TKind::Outcome)) {
            ++it;
            continue;
        }
        // A reference into checks_, so the erase must stay the last step of the round.
        const TLedgerCheckRecord& c = it->second.record;
        try {
            std::optional<std::string> conflict = Server([&] { return ledger_.RecordCheck(c, nonce_); });
            if (conflict) Conflict(c.inDevice, *conflict);
        } catch (const ELedger& e) {
            if (lost_) return false;
            if (e.Fault() != TLedgerFault::lfConflict) {
                notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                                " outcomes kept to be written later");
                return false;
            }
            Conflict(it->first.address, e.what());
        }
        // The ledger has burnt what of this station's lease the device holds: nothing to settle.
        std::vector<TJournalEntry> written = {Line(TJ::jkCheckWritten, it->first)};
        std::vector<THandout> burnt;
        // Check marks a leased address that turns up in a device as Taken; once the ledger has the
        // check, that entry is closed here. Presses still in flight are left to Finish.
        for (const auto& [h, e] : entries_)
            if (c.inDevice && h.address == *c.inDevice && e.kind == TKind::Taken && !InFlight(h))
                burnt.push_back(h);
        for (const THandout& h : burnt)
            written.push_back(Line(TJ::jkWritten, h));
        // One append holds the check and the entries it settles; memory follows only after it.
        Append(written);
        for (const THandout& h : burnt)
            entries_.erase(h);
        it = checks_.erase(it);
    }
    return true;
}

// Sends what is due in order: comparison, outcomes, checks. Ledger errors become notes and are not
// raised, while other exceptions, such as those of the journal, pass through. The first error that
// is not a conflict ends the run and leaves the rest in entries_ for the next call.
std::vector<std::string> TLedgerStation::WritePending() {
    std::vector<std::string> notes;
    if (lost_) return notes;
    try {
        if (sync_ || !claimed_) Sync(notes);
    } catch (const ELedger& e) {
        if (lost_) return notes;
        notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                        " outcomes kept to be written later");
        return notes;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.kind != TKind::Outcome) {
            ++it;
            continue;
        }
        try {
            Server([&] { ledger_.RecordOutcome(it->second.outcome, nonce_); });
        } catch (const ELedger& e) {
            if (lost_) return notes;
            if (e.Fault() != TLedgerFault::lfConflict) {
                notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                                " outcomes kept to be written later");
                return notes;
            }
            // The ledger says otherwise; it stays the judge, and the conflict is reported.
            Conflict(it->first.address, e.what());
        }
        // Written only after the ledger has answered. If the program stops between the two, the
        // journal still shows the outcome as open and the next start sends it again. A conflict
        // also arrives here, so it is not sent over and over.
        Append({Line(TJ::jkWritten, it->first)});
        it = entries_.erase(it);
    }
    WriteChecks(notes);
    return notes;
}

// Gives the next address to program, or nothing when the ledger has none to give. With a lease of
// 1 each call reserves at the server; with 50 the server is asked once and the next 49 calls are
// served from lease_, even during an outage. The address is returned only after its taken line is
// in the journal, so if the append throws, no address leaves here.
std::optional<uint64_t> TLedgerStation::Take(const std::string& port) {
    if (!journal_.IsOpen()) throw ELedger(TLedgerFault::lfConfig, "The ledger station is not open");
    if (lost_)
        throw ELedger(TLedgerFault::lfNameLost, "The station name " + PrintableText(station_) +
                                                    " is no longer held by this process; it programs "
                                                    "nothing more");
    std::optional<THandout> h;
    // Sync's notes are dropped here; its conflicts remain in conflicts_ for TakeConflicts.
    std::vector<std::string> ignored;
    // What the server showed is journalled with the hand-out, before it may be used.
    TLedgerSeen seen = seen_;
    std::vector<TJournalEntry> lines;
    // Outcomes kept through an outage follow the next press's send, never hold up its "S".
    const bool resting = ServerResting();
    if (settings_.lease <= 1) {
        if (sync_ || !claimed_) Sync(ignored);
        // The value of resting was read before Sync on purpose: a successful Sync ends the rest,
        // and asking again here would send the kept outcomes ahead of this press.
        if (Pending() && !resting) WritePending();
        h = Server([&] { return ledger_.Reserve(settings_.range, Who(), port, &seen); });
        if (!h) return std::nullopt;
        if (!(seen == seen_)) lines.push_back(TJournalEntry::Seen(seen));
    } else {
        if (lease_.empty()) {
            if (sync_ || !claimed_) Sync(ignored);
            if (Pending() && !resting) WritePending();
            std::vector<THandout> fresh =
                Server([&] { return ledger_.Lease(settings_.range, Who(), settings_.lease, &seen); });
            if (fresh.empty()) return std::nullopt;
            // The whole lease is journalled before the first address is used. If the program stops
            // before the append, the ledger has hand-outs the journal lacks, and Reconcile deals
            // with them at the next start.
            std::vector<TJournalEntry> leased;
            if (!(seen == seen_)) leased.push_back(TJournalEntry::Seen(seen));
            for (const THandout& f : fresh)
                leased.push_back(Line(TJ::jkLeased, f));
            Append(leased);
            // Follows the append, so that memory does not get ahead of the file.
            seen_ = seen;
            for (const THandout& f : fresh) {
                entries_[f] = {TKind::Leased, "", {}};
                lease_.push_back(f);
            }
        }
        h = lease_.front();
    }
    lines.push_back(TJournalEntry::Taken(*h, port));
    Append(lines);
    seen_ = seen;
    DropFromLease(*h);
    entries_[*h] = {TKind::Taken, port, {}};
    // Marks the hand-out as a running press, which Reconcile leaves alone. Several may run at
    // once, each under its address; last_ serves the overloads that name no address.
    inFlight_[h->address] = *h;
    last_ = h->address;
    return h->address;
}

std::optional<std::string> TLedgerStation::RecordSerial(const std::string& serial) {
    if (!last_) return "no address is taken";
    return RecordSerial(*last_, serial);
}

// Returns nothing on success and otherwise the reason as text. It calls the ledger directly and
// not through Server, so a failure here starts no rest and asks for no comparison. The serial is
// not journalled, and so is not sent again later.
std::optional<std::string> TLedgerStation::RecordSerial(uint64_t address, const std::string& serial) {
    auto it = inFlight_.find(address);
    if (it == inFlight_.end()) return "no address is taken";
    const THandout h = it->second;
    try {
        if (ledger_.RecordSerial(h.address, h.handout, Who(), serial)) return std::nullopt;
        return "the ledger has no hand-out " + std::to_string(h.handout) + " of this station";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::optional<std::string> TLedgerStation::Finish(TLedgerOutcome outcome, long long sent, long long total,
                                                  const std::string& detail, const std::string& device,
                                                  bool checkFollows) {
    if (!last_) return std::nullopt;
    return Finish(*last_, outcome, sent, total, detail, device, checkFollows);
}

// Ends a press: the outcome goes to the journal, then to memory, then to the server if it is not
// resting. An address that is not in flight is ignored, so a second call for the same press does
// nothing. An empty text, unlike no value, means the outcome is still kept though there is no note
// to explain it.
std::optional<std::string> TLedgerStation::Finish(uint64_t address, TLedgerOutcome outcome, long long sent,
                                                  long long total, const std::string& detail,
                                                  const std::string& device, bool checkFollows) {
    auto flying = inFlight_.find(address);
    if (flying == inFlight_.end()) return std::nullopt;
    THandout h = flying->second;
    // The port comes from the entry Take made. It is still there, because Reconcile and
    // WriteChecks pass over hand-outs in flight.
    TLedgerOutcomeRecord o{h.address, station_, entries_[h].port, outcome,   sent,
                           total,     detail,   NowText(),        h.handout, device};
    inFlight_.erase(flying);
    if (last_ == address) last_.reset();
    std::vector<TJournalEntry> lines = {TJournalEntry::Outcome(o)};
    // In the same append as the outcome, so that a restart knows a check was due.
    if (checkFollows) lines.push_back(Line(TJ::jkAwaiting, h));
    Append(lines);
    entries_[h] = {TKind::Outcome, o.port, o};
    if (checkFollows) {
        TLedgerCheckRecord c;
        c.address = h.address;
        c.station = station_;
        c.handout = h.handout;
        c.port = o.port;
        checks_[h] = {true, c};
    }
    // With the name lost the outcome stays in the journal and nothing is sent.
    if (lost_) return std::nullopt;
    if (ServerResting())
        return MacAddressDigits(o.address) + ": outcome kept to be written to the ledger later";
    auto notes = WritePending();
    bool kept = false;
    // WritePending erases an entry once the ledger has answered, so finding it here means it was
    // not written.
    for (const auto& [k, e] : entries_)
        kept |= k == h;
    if (kept) return notes.empty() ? std::string() : notes.back();
    return notes.empty() ? std::nullopt : std::optional<std::string>(notes.back());
}

// Adds a check's result to the hand-out that awaits it and sends it if the server is not resting.
// The return value follows the same pattern as that of Finish.
std::optional<std::string> TLedgerStation::Check(uint64_t address, TLedgerCheck check,
                                                 const std::string& reported, const std::string& device,
                                                 std::optional<uint64_t> inDevice) {
    auto found = checks_.end();
    // The loop does not stop at a match: an address may have had more than one hand-out, and the
    // last in the map's order is used.
    for (auto it = checks_.begin(); it != checks_.end(); ++it)
        if (it->first.address == address && it->second.awaiting) found = it;
    if (found == checks_.end())
        return MacAddressDigits(address) + ": no hand-out of this station awaits a check; its result is "
                                           "in the record only";
    // Copied, because WritePending may erase the element that found points to, and the key is
    // needed again afterwards.
    const THandout h = found->first;
    TLedgerCheckRecord c = found->second.record;
    c.check = check;
    c.reported = reported;
    c.device = device;
    c.time = NowText();
    // Kept only when the device holds another address than expected: A expected and A found stores
    // nothing, A expected and B found stores B.
    c.inDevice = inDevice && *inDevice != address ? inDevice : std::nullopt;
    // Journal first. An address of the lease that a device holds is never sent from here: it
    // is taken, so that it is burnt even if the ledger hears of the check only after a reconcile.
    std::vector<TJournalEntry> lines = {TJournalEntry::Check(c)};
    std::vector<THandout> held;
    for (const THandout& l : lease_)
        if (c.inDevice && l.address == *c.inDevice) held.push_back(l);
    for (const THandout& l : held)
        lines.push_back(TJournalEntry::Taken(l, ""));
    Append(lines);
    for (const THandout& l : held) {
        DropFromLease(l);
        entries_[l] = {TKind::Taken, "", {}};
    }
    // No longer awaiting, which is what lets WriteChecks send it.
    found->second = {false, c};
    if (lost_) return std::nullopt;
    if (ServerResting()) return MacAddressDigits(address) + ": check kept to be written to the ledger later";
    auto notes = WritePending();
    if (checks_.count(h)) return notes.empty() ? std::string() : notes.back();
    return notes.empty() ? std::nullopt : std::optional<std::string>(notes.back());
}

// Sends what is pending, returns the unused lease, gives up the name and shortens the journal.
// Failures become notes, so the journal is closed even when the server is away. Does nothing if
// the journal is not open.
std::vector<std::string> TLedgerStation::Close() {
    std::vector<std::string> notes;
    if (!journal_.IsOpen()) return notes;
    try {
        if (!lost_) {
            notes = WritePending();
            if (!lease_.empty()) {
                std::vector<THandout> unused(lease_.begin(), lease_.end());
                // When a comparison is due, the ledger may no longer list all of the lease, so the
                // addresses are marked as Returning and Reconcile sorts them out. Otherwise they
                // can be returned directly.
                if (sync_ || !claimed_) {
                    // Journal the returns first, so the lease is never used again, then compare.
                    std::vector<TJournalEntry> asked;
                    for (const THandout& h : unused)
                        asked.push_back(Line(TJ::jkReturning, h));
                    Append(asked);
                    for (const THandout& h : unused)
                        entries_[h] = {TKind::Returning, "", {}};
                    lease_.clear();
                    Sync(notes);
                } else {
                    ReturnUnused(unused);
                }
                notes.push_back(std::to_string(unused.size()) +
                                " unused lease addresses returned to the ledger");
            }
            // The name is freed only when no entry is open and both sides agree. Otherwise it
            // stays held, and the next start claims it again with the nonces in the journal.
            if (entries_.empty() && claimed_ && !sync_) Server([&] { ledger_.Free(Who()); });
        }
        Compact();
    } catch (const std::exception& e) {
        notes.push_back(std::string(e.what()) + "; the journal keeps what is left for the next start");
        // The error may have come before the Compact above was reached, so it is tried once more.
        try {
            Compact();
        } catch (const std::exception&) {
            // What was appended stays: the next start reads it.
        }
    }
    journal_.Close();
    return notes;
}
