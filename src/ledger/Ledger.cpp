/*
 * Carries the ledger's operations to PostgreSQL. The station's calls bind text parameters to
 * ledger_* SQL functions, and the code here turns the row that comes back into a result or an
 * ELedger. Claim comes first, since the nonce it registers is what the later takes and writes must
 * present. When RecordOutcome or RecordCheck wrote nothing, CheckHeld first rules out a lost name,
 * and only then is the answer judged as a repeat or a conflict. The reports at the end share
 * column lists whose order ReadRow and ReadCounts rely on.
 */
#include "ledger/Ledger.h"

#include <algorithm>
#include <ostream>

#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "ledger/PrintableText.h"
#include "platform/CsvField.h"

// These words go to the database as the new state, are compared with the state read back in
// RecordOutcome, and are counted in kCounts, so a change here has to be made there and in the
// schema too. A value outside the enum reads as "failed", a state whose address is not handed out
// again.
const char* LedgerOutcomeName(TLedgerOutcome outcome) {
    switch (outcome) {
    case TLedgerOutcome::loSent: return "sent";
    case TLedgerOutcome::loShort: return "short";
    case TLedgerOutcome::loFailed: return "failed";
    case TLedgerOutcome::loReturned: return "returned";
    }
    return "failed";
}

// The same words are filtered on in kCounts. A value outside the enum reads as "unverified", which
// claims nothing about the device.
const char* LedgerCheckName(TLedgerCheck check) {
    switch (check) {
    case TLedgerCheck::lcVerified: return "verified";
    case TLedgerCheck::lcMismatch: return "mismatch";
    case TLedgerCheck::lcUnverified: return "unverified";
    }
    return "unverified";
}

namespace {

// Writes a PostgreSQL array literal of either the addresses or the hand-out numbers. Called twice
// on the same list it gives two arrays that match by position: hand-outs 7 and 9 of addresses 100
// and 101 become "{100,101}" and "{7,9}".
std::string Array(const std::vector<THandout>& handouts, bool numbers) {
    std::string list = "{";
    for (const THandout& h : handouts) {
        if (list.size() > 1) list += ',';
        list += std::to_string(numbers ? (long long)h.handout : (long long)h.address);
    }
    return list + "}";
}

// A printf format with one %s for the column. The double quotes around T and Z make to_char copy
// them as letters instead of reading them as patterns.
constexpr const char* kTime = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// The column goes into the SQL as it stands, so it must be a fixed name and not input. The format
// fills less than half of the buffer, which leaves ample room for the short names used here.
std::string Time(const char* column) {
    char text[128];
    std::snprintf(text, sizeof text, kTime, column);
    return text;
}

// ReadRow reads these by index, 0 to 16, so a new column belongs at the end or every later index
// moves. The cast of `checked` to text lets coalesce give an empty string for a hand-out that was
// not checked.
const std::string kRowColumns = "address, range_name, state, station, port, " + Time("taken_at") + ", " +
                                Time("outcome_at") + ", sent, total, issues, detail, handout, " +
                                "coalesce(checked::text, ''), reported, device, " + Time("checked_at") +
                                ", serial";

TLedgerRow ReadRow(const TPgResult& r, int i) {
    TLedgerRow row;
    row.address = uint64_t(r.Int(i, 0));
    row.range = r.Text(i, 1);
    row.state = r.Text(i, 2);
    row.station = r.Text(i, 3);
    row.port = r.Text(i, 4);
    row.takenAt = r.Text(i, 5);
    row.outcomeAt = r.Text(i, 6);
    // NULL leaves the optional empty, which keeps "no count recorded" apart from a count of 0.
    if (!r.IsNull(i, 7)) row.sent = r.Int(i, 7);
    if (!r.IsNull(i, 8)) row.total = r.Int(i, 8);
    row.issues = int(r.Int(i, 9));
    row.detail = r.Text(i, 10);
    row.handout = r.Int(i, 11);
    row.checked = r.Text(i, 12);
    row.reported = r.Text(i, 13);
    row.device = r.Text(i, 14);
    row.checkedAt = r.Text(i, 15);
    row.serial = r.Text(i, 16);
    return row;
}

// The order is that of the fields in TLedgerCounts, and the query must name ledger_address `a`. In
// Ranges the outer join gives a range without addresses one row of NULLs; no filter matches it, so
// its counts are 0 and not 1.
constexpr const char* kCounts =
    "count(*) FILTER (WHERE a.state = 'leased'), count(*) FILTER (WHERE a.state = "
    "'reserved'), count(*) FILTER (WHERE a.state = 'sent'), count(*) FILTER (WHERE "
    "a.state = 'short'), count(*) FILTER (WHERE a.state = 'failed'), count(*) FILTER "
    "(WHERE a.state = 'returned'), count(*) FILTER (WHERE a.checked = 'verified'), count(*) FILTER "
    "(WHERE a.checked = 'mismatch'), count(*) FILTER (WHERE a.checked = 'unverified')";

// Fills the struct by position from nine columns that start at `column`: 4 in Ranges, 2 in
// Stations.
TLedgerCounts ReadCounts(const TPgResult& r, int i, int column) {
    return {r.Int(i, column),     r.Int(i, column + 1), r.Int(i, column + 2),
            r.Int(i, column + 3), r.Int(i, column + 4), r.Int(i, column + 5),
            r.Int(i, column + 6), r.Int(i, column + 7), r.Int(i, column + 8)};
}

// An empty name becomes NULL, which the queries' "$1::text IS NULL OR ..." takes as every range.
std::optional<std::string> RangeParam(const std::string& range) {
    return range.empty() ? std::nullopt : std::optional<std::string>(range);
}

} // namespace

TLedger::TLedger(std::string conninfo, TLedgerTimeouts timeouts) : session_(std::move(conninfo), timeouts) {}

int TLedger::Prepare() {
    return UpgradeLedgerSchema(session_);
}

void TLedger::CreateRange(const std::string& name, uint64_t first, uint64_t last) {
    if (name.empty()) throw ELedger(TLedgerFault::lfConfig, "A range needs a name");
    // Shifting by 24 bits leaves the upper six hex digits: 02AABB000000 to 02AABBFFFFFF passes,
    // 02AABBFFFFFF to 02AABC000000 does not. Testing only `last` against 48 bits is enough,
    // because `first` is no greater by then.
    if (first > last || first >> 24 != last >> 24 || last >> 48)
        throw ELedger(TLedgerFault::lfConfig,
                      "The range " + MacAddressDigits(first) + " to " + MacAddressDigits(last) +
                          " is not usable: the first may not follow the last, and both must "
                          "share their upper six digits");
    session_.Transaction([&](TPgSession& s) {
        // This mode conflicts with itself and with writers of the table, while plain reads go on.
        // Without it two calls could both find no clash and then insert ranges that overlap.
        s.Exec("LOCK TABLE ledger_range IN SHARE ROW EXCLUSIVE MODE");
        // Two closed ranges meet when each starts no later than the other ends. With 10 to 20
        // asked for, an existing 20 to 30 clashes (20 <= 20 and 30 >= 10), and 21 to 30 does not.
        TPgResult clash =
            s.Exec("SELECT name FROM ledger_range WHERE name = $1 OR (first_address <= $3::bigint AND "
                   "last_address >= $2::bigint) ORDER BY name LIMIT 1",
                   {name, std::to_string(first), std::to_string(last)});
        if (clash.Rows())
            throw ELedger(TLedgerFault::lfConfig, clash.Text(0, 0) == name
                                                      ? "The ledger has a range named " + name + " already"
                                                      : "The range overlaps the range " + clash.Text(0, 0));
        // The next address starts at the first one, so Ranges counts the whole range as fresh: for
        // 10 to 20 that is 20 + 1 - 10 = 11.
        s.Exec(
            "INSERT INTO ledger_range (name, first_address, last_address, next_address, batch_first) VALUES "
            "($1, $2::bigint, $3::bigint, $2::bigint, $2::bigint)",
            {name, std::to_string(first), std::to_string(last)});
    });
}

std::string TLedgerHolder::Where() const {
    return "host " + PrintableText(host) + ", process " + PrintableText(process) +
           (since.empty() ? "" : " (since " + since + ")");
}

// Works in two steps: it looks up the present holder and asks `alive` about it, then lets
// ledger_claim decide in the database. The holder's nonce goes along as $8, so a claim based on an
// outdated look can be told apart; it is NULL when nobody held the name.
TClaimResult TLedger::Claim(const TLedgerHolder& me, const std::set<std::string>& mine,
                            const std::function<bool(const TLedgerHolder&)>& alive) {
    auto inUse = [&](const TLedgerHolder& held) {
        return ELedger(TLedgerFault::lfNameInUse,
                       "The station name " + PrintableText(me.name) + " is in use at " + held.Where() +
                           "; give this station another name (--station), or, if that station is gone for "
                           "good, run `mac-station ledger release " +
                           PrintableText(me.name) + "`");
    };
    // Whether a holder of this host and boot still runs is asked here; the claim then goes
    // ahead only while that holder is the one found gone.
    std::optional<TLedgerHolder> held = Holder(me.name);
    // A process can only be looked up on its own host and within the same boot, so for other
    // holders `alive` is not asked and ledger_claim alone decides. An empty `alive` skips the
    // question too.
    if (held && held->host == me.host && held->boot == me.boot && alive && alive(*held)) throw inUse(*held);
    std::string list = "{";
    for (const std::string& n : mine)
        list += (list.size() > 1 ? ",\"" : "\"") + n + "\"";
    list += "}";
    TPgResult r =
        session_.Run("SELECT kind, burnt, host, process, since FROM ledger_claim($1, $2, $3, $4, $5, "
                     "$6, $7::text[], $8)",
                     {me.name, me.token, me.host, me.boot, me.process, me.nonce, list,
                      held ? std::optional<std::string>(held->nonce) : std::nullopt});
    const std::string kind = r.Rows() ? r.Text(0, 0) : "";
    // The row now describes whoever holds the name, perhaps someone who came after the lookup
    // above. Only the fields that Where() prints are filled in.
    if (kind == "in-use") throw inUse({me.name, "", r.Text(0, 2), "", r.Text(0, 3), "", r.Text(0, 4)});
    if (kind == "new") return {TClaimKind::ckNew, 0};
    if (kind == "successor") return {TClaimKind::ckSuccessor, 0};
    if (kind == "takeover") return {TClaimKind::ckTakeover, r.Int(0, 1)};
    // No row, or a word not known here, must not pass for a successful claim.
    throw ELedger(TLedgerFault::lfServer, "The station's name could not be taken");
}

std::optional<TLedgerHolder> TLedger::Holder(const std::string& station) {
    TPgResult r =
        session_.Run("SELECT token, host, boot, process, nonce, since FROM ledger_holder($1)", {station});
    if (!r.Rows()) return std::nullopt;
    // Filled by position: the name comes from the argument, and the six columns follow in the
    // order of TLedgerHolder's fields.
    return TLedgerHolder{station,      r.Text(0, 0), r.Text(0, 1), r.Text(0, 2),
                         r.Text(0, 3), r.Text(0, 4), r.Text(0, 5)};
}

// Both sets travel as array literals, "{}" when empty, and the move is a single statement. The
// function's own word is handed back unchanged, or an empty string when it gave no row, so the
// caller has to check it.
std::string TLedger::Rename(const std::string& from, const std::string& to, const std::string& token,
                            const std::set<std::string>& mine, const std::vector<long long>& checks) {
    std::string list = "{", handouts = "{";
    for (const std::string& n : mine)
        list += (list.size() > 1 ? ",\"" : "\"") + n + "\"";
    for (long long h : checks)
        handouts += (handouts.size() > 1 ? "," : "") + std::to_string(h);
    TPgResult r = session_.Run("SELECT ledger_rename($1, $2, $3, $4::text[], $5::bigint[])",
                               {from, to, token, list + "}", handouts + "}"});
    return r.Rows() ? r.Text(0, 0) : "";
}

bool TLedger::Free(const TLedgerWho& who) {
    // "t" is PostgreSQL's text form of true; the other yes-or-no answers in this code are tested
    // the same way.
    return session_.Run("SELECT ledger_free($1, $2)", {who.station, who.nonce}).Text(0, 0) == "t";
}

// Returns quietly while the name is still held with this nonce, so a caller can go on to explain
// its empty result otherwise. The nonce is compared and not the host or process, because a later
// start on the same host holds the name under a new one.
void TLedger::CheckHeld(const TLedgerWho& who) {
    std::optional<TLedgerHolder> h = Holder(who.station);
    if (h && h->nonce == who.nonce) return;
    throw ELedger(TLedgerFault::lfNameLost,
                  "The ledger no longer gives the station name " + PrintableText(who.station) +
                      " to this process (" +
                      (h ? "it was taken at " + h->Where() : std::string("it was released")) +
                      "); this station programs nothing more");
}

// Whether anything changed is found by comparing with a copy taken at the start, so a new cluster
// counts as a change even when no number grew.
bool TLedgerSeen::Note(const THandout& h, const std::string& sys, int tl) {
    const TLedgerSeen before = *this;
    // Timelines of another cluster are not comparable: the newest cluster's count.
    if (sys != system) timeline.reset();
    // Set only after the comparison above, which needs the old value. The maxima below only rise:
    // with timeline 3 seen, a 2 from the same cluster leaves 3, while from another cluster the
    // reset lets 2 in.
    system = sys;
    if (!timeline || tl > *timeline) timeline = tl;
    handout = std::max(handout, h.handout);
    if (!address || h.address > *address) address = h.address;
    return !(before == *this);
}

// Repeats ledger_take until `count` hand-outs are together or the range has none left. The result
// may thus be shorter than asked, or empty.
std::vector<THandout> TLedger::Take(const std::string& range, const TLedgerWho& who, const std::string& port,
                                    int count, const char* state, TLedgerSeen* seen) {
    std::vector<THandout> taken;
    for (;;) {
        auto text = [](auto v) { return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt; };
        // Asks only for what is still wanted: after 3 of 5 the next pass asks for 2. Marks not
        // seen yet go as NULL, and a hand-out number of 0 means that none was seen.
        TPgResult r = session_.Run(
            "SELECT address, handout, system, timeline FROM ledger_take($1, $2, $3, $4, $5::int, $6, $7, "
            "$8::int, "
            "$9::bigint, $10::bigint)",
            {range, who.station, port, std::string(state), std::to_string(count - int(taken.size())),
             who.nonce,
             seen && !seen->system.empty() ? std::optional<std::string>(seen->system) : std::nullopt,
             seen ? text(seen->timeline) : std::nullopt,
             seen && seen->handout ? std::optional<std::string>(std::to_string(seen->handout)) : std::nullopt,
             seen ? text(seen->address) : std::nullopt});
        for (int i = 0; i < r.Rows(); ++i) {
            taken.push_back({uint64_t(r.Int(i, 0)), r.Int(i, 1)});
            // Noted row by row, so that a further pass already presents the marks of this one.
            if (seen) seen->Note(taken.back(), r.Text(i, 2), int(r.Int(i, 3)));
        }
        if (int(taken.size()) >= count) return taken;
        // Fewer than asked: the range's end, or addresses skipped as spent in a device. Each
        // take moves the counter on, so this ends.
        if (r.Rows() == 0) CheckHeld(who);
        TPgResult left = session_.Run("SELECT ledger_range_left($1)", {range});
        // NULL stands for an unknown range, "t" for addresses still left, which leads to another
        // pass; any other answer ends the take with what was gathered.
        if (left.IsNull(0, 0))
            throw ELedger(TLedgerFault::lfConfig, "The ledger has no range named " + PrintableText(range));
        if (left.Text(0, 0) != "t") return taken;
    }
}

std::optional<THandout> TLedger::Reserve(const std::string& range, const TLedgerWho& who,
                                         const std::string& port, TLedgerSeen* seen) {
    // Take raises for a lost name or an unknown range, so an empty list here means only that the
    // range is used up.
    std::vector<THandout> one = Take(range, who, port, 1, "reserved", seen);
    if (one.empty()) return std::nullopt;
    return one.front();
}

std::vector<THandout> TLedger::Lease(const std::string& range, const TLedgerWho& who, int count,
                                     TLedgerSeen* seen) {
    // A count of 0 would come back from Take as an empty list, which callers read as a used-up
    // range.
    if (count < 1) throw ELedger(TLedgerFault::lfConfig, "A lease needs at least one address");
    return Take(range, who, "", count, "leased", seen);
}

// Writes through ledger_record_outcome, which answers with whether it wrote and with the address's
// present row. When it did not write, that row decides between a harmless repeat and lfConflict.
// An empty time is passed as NULL.
void TLedger::RecordOutcome(const TLedgerOutcomeRecord& o, const std::string& nonce) {
    std::string address = std::to_string(o.address), handout = std::to_string(o.handout);
    std::optional<std::string> time = o.time.empty() ? std::nullopt : std::optional<std::string>(o.time);
    TPgResult now =
        session_.Run("SELECT written, state, station, sent, handout FROM ledger_record_outcome($1::bigint, "
                     "$2, $3, $4, $5, "
                     "$6, $7::bigint, $8::bigint, $9, $10::bigint, $11)",
                     {address, std::string(LedgerOutcomeName(o.outcome)), o.station, nonce, o.port, time,
                      std::to_string(o.sent), std::to_string(o.total), o.detail, handout, o.device});
    if (now.Text(0, 0) == "t") return;
    CheckHeld({o.station, nonce});
    // Nothing held: either this outcome is there already (written before a lost answer), or
    // a return was settled and the address has gone out again since, or the ledger disagrees.
    const bool row = !now.IsNull(0, 1);
    if (row) {
        // A repeat has to agree in hand-out, state, station and sent count. If hand-out 7 stands
        // as sent with 512 bytes, writing that again is accepted, but 7 with 300 bytes is a
        // conflict, and so is a row with no count.
        bool same = now.Int(0, 4) == o.handout;
        if (same && now.Text(0, 1) == LedgerOutcomeName(o.outcome) && now.Text(0, 2) == o.station &&
            !now.IsNull(0, 3) && now.Int(0, 3) == o.sent)
            return;
        // A higher number shows that the address went out again, which needs the earlier hand-out
        // to be settled as returned. A late return of 7 while the ledger is at 9 is therefore
        // accepted; a late "sent" for 7 is not, since two devices could then be involved.
        if (now.Int(0, 4) > o.handout && o.outcome == TLedgerOutcome::loReturned) return;
    }
    std::string held = row ? now.Text(0, 1) + " at station " + PrintableText(now.Text(0, 2)) + " (hand-out " +
                                 now.Text(0, 4) + ")"
                           : "not handed out";
    throw ELedger(TLedgerFault::lfConflict, "The ledger has " + MacAddressDigits(o.address) + " as " + held +
                                                "; the outcome " + LedgerOutcomeName(o.outcome) +
                                                " of station " + PrintableText(o.station) + " (hand-out " +
                                                handout + ") was not written");
}

// False is an answer and not an error here: unlike the outcome and the check, it does not lead to
// CheckHeld, so it does not tell a lost name from an unknown hand-out.
bool TLedger::RecordSerial(uint64_t address, long long handout, const TLedgerWho& who,
                           const std::string& serial) {
    TPgResult r =
        session_.Run("SELECT ledger_record_serial($1::bigint, $2::bigint, $3, $4, $5)",
                     {std::to_string(address), std::to_string(handout), who.station, who.nonce, serial});
    return r.Text(0, 0) == "t";
}

std::vector<uint64_t> TLedger::SerialHandouts(const TLedgerWho& who, const std::string& serial) {
    // The ascending order is left to the SQL function; nothing is sorted here.
    TPgResult r = session_.Run("SELECT address FROM ledger_serial_handouts($1, $2)", {who.station, serial});
    std::vector<uint64_t> addresses;
    for (int i = 0; i < r.Rows(); ++i)
        addresses.push_back(uint64_t(r.Int(i, 0)));
    return addresses;
}

// Has three ends: no value when the check was written without trouble, a warning text when it was
// written but the address found in the device was already handed out, and ELedger when it was not
// written.
std::optional<std::string> TLedger::RecordCheck(const TLedgerCheckRecord& c, const std::string& nonce) {
    const std::string address = std::to_string(c.address), handout = std::to_string(c.handout);
    const std::string sentBy = MacAddressDigits(c.address) + " (hand-out " + handout + ")";
    std::optional<std::string> time = c.time.empty() ? std::nullopt : std::optional<std::string>(c.time);
    std::optional<std::string> inDevice =
        c.inDevice ? std::optional<std::string>(std::to_string(*c.inDevice)) : std::nullopt;
    TPgResult r = session_.Run("SELECT written, state, station, handout FROM ledger_record_check($1::bigint, "
                               "$2, $3, $4, $5, $6, $7, "
                               "$8::bigint, $9::bigint, $10)",
                               {address, std::string(LedgerCheckName(c.check)), c.station, nonce, c.reported,
                                c.device, time, handout, inDevice, c.port});
    if (r.Text(0, 0) == "t") {
        // After a successful write the state, station and hand-out columns describe the address in
        // `inDevice`, not the one checked. NULL means that there is no conflict to report.
        if (r.IsNull(0, 1)) return std::nullopt;
        const std::string state = r.Text(0, 1);
        return "The device of " + sentBy + " at station " + PrintableText(c.station) + " reports " +
               MacAddressDigits(*c.inDevice) + ", which the ledger has as " + state + " at station " +
               PrintableText(r.Text(0, 2)) + " (hand-out " + r.Text(0, 3) + ")" +
               (state == "leased" || state == "reserved"
                    ? "; it is marked failed and never handed out again, and that station must not send it"
                    : "; two devices may hold it");
    }
    CheckHeld({c.station, nonce});
    // Asked separately, because the message needs the row of the checked address itself. It shows
    // the state at this moment, after the refused write.
    TPgResult now = session_.Run("SELECT state, station, handout FROM ledger_find($1::bigint)", {address});
    throw ELedger(TLedgerFault::lfConflict,
                  "The ledger has " + MacAddressDigits(c.address) + " as " +
                      (now.Rows() ? now.Text(0, 0) + " at station " + PrintableText(now.Text(0, 1)) +
                                        " (hand-out " + now.Text(0, 2) + ")"
                                  : std::string("not handed out")) +
                      "; the check " + LedgerCheckName(c.check) + " of station " + PrintableText(c.station) +
                      " (hand-out " + handout + ") was not written");
}

void TLedger::SettleUnknown(const THandout& h, const TLedgerWho& who, const std::string& port) {
    TPgResult r =
        session_.Run("SELECT ledger_settle_unknown($1::bigint, $2::bigint, $3, $4, $5)",
                     {std::to_string(h.address), std::to_string(h.handout), who.station, who.nonce, port});
    if (r.Text(0, 0) != "t") CheckHeld(who);
}

long long TLedger::ReturnHandouts(const TLedgerWho& who, const std::vector<THandout>& handouts) {
    // Nothing to return needs no call to the server, and a 0 from here does not say that the name
    // is still held.
    if (handouts.empty()) return 0;
    TPgResult r = session_.Run("SELECT ledger_return($1, $2, $3::bigint[], $4::bigint[])",
                               {who.station, who.nonce, Array(handouts, false), Array(handouts, true)});
    long long n = r.Int(0, 0);
    // A count below the list's length is no error, as some hand-outs may be settled already; only
    // 0 raises the question of the name.
    if (!n) CheckHeld(who);
    return n;
}

std::vector<THandout> TLedger::Held(const TLedgerWho& who) {
    std::vector<THandout> held;
    TPgResult r = session_.Run("SELECT address, handout FROM ledger_held($1, $2)", {who.station, who.nonce});
    for (int i = 0; i < r.Rows(); ++i)
        held.push_back({uint64_t(r.Int(i, 0)), r.Int(i, 1)});
    // An empty list is a proper answer only for the holder of the name; for anyone else it would
    // hide that the name is gone.
    if (held.empty()) CheckHeld(who);
    return held;
}

// Goes by the station's name alone, without a nonce, as the caller is not the holder. The update
// runs even when no process held the name, so `failed` can be above 0 while `held` is false.
// RETURNING 1 yields one row for each one changed, which is what Rows() counts.
TReleaseResult TLedger::Release(const std::string& station) {
    TReleaseResult result;
    session_.Transaction([&](TPgSession& s) {
        // The name first: a take in flight holds it shared, so this waits until that take has
        // committed, and the update below then sees what it took.
        result.held = s.Exec("DELETE FROM ledger_station WHERE name = $1 RETURNING 1", {station}).Rows() > 0;
        result.failed = s.Exec("UPDATE ledger_address SET state = 'failed', outcome_at = now(), detail = "
                               "'released; may be in a device' WHERE station = $1 AND state IN ('leased', "
                               "'reserved') RETURNING 1",
                               {station})
                            .Rows();
    });
    return result;
}

// The grant and the station rows go in within one transaction, after the role is known to exist.
// Admitting the same station again changes nothing, because of ON CONFLICT DO NOTHING.
void TLedger::Admit(const std::string& role, const std::vector<std::string>& stations) {
    session_.Transaction([&](TPgSession& s) {
        if (!s.Exec("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).Rows())
            throw ELedger(TLedgerFault::lfConfig, "The database has no role " + PrintableText(role) +
                                                      "; create it first (CREATE ROLE ... LOGIN)");
        s.Exec("SELECT ledger_grant_station($1)", {role});
        for (const std::string& station : stations)
            s.Exec("INSERT INTO ledger_station_role (station, role) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                   {station, role});
    });
}

std::vector<TLedgerFailover> TLedger::Failovers() {
    // The formatted time has no alias, so ORDER BY at sorts by the stored column and not by the
    // text.
    TPgResult r =
        session_.Run("SELECT " + Time("at") +
                     ", station, reason, from_timeline, to_timeline, gap, burnt FROM ledger_failover "
                     "ORDER BY at");
    std::vector<TLedgerFailover> events;
    for (int i = 0; i < r.Rows(); ++i)
        events.push_back({r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), int(r.Int(i, 3)), int(r.Int(i, 4)),
                          r.Int(i, 5), r.Int(i, 6)});
    return events;
}

// No gap deletes the setting instead of storing a special number; FailoverGap then finds no row
// and returns none. A gap set again overwrites the earlier one.
void TLedger::SetFailoverGap(std::optional<long long> gap) {
    if (gap && *gap < 1) throw ELedger(TLedgerFault::lfConfig, "The failover gap must be at least 1");
    if (gap)
        session_.Run(
            "INSERT INTO ledger_setting VALUES ('failover_gap', $1) ON CONFLICT (name) DO UPDATE SET "
            "value = EXCLUDED.value",
            {std::to_string(*gap)});
    else
        session_.Run("DELETE FROM ledger_setting WHERE name = 'failover_gap'");
}

std::optional<long long> TLedger::FailoverGap() {
    TPgResult r = session_.Run("SELECT value FROM ledger_setting WHERE name = 'failover_gap'");
    if (!r.Rows()) return std::nullopt;
    return std::stoll(r.Text(0, 0));
}

// Fresh addresses are those from the next one to the last: a range 10 to 20 whose next is 13 has
// 20 + 1 - 13 = 8. Grouping by r.name alone lets the other columns of `r` be selected only while
// name is that table's primary key.
std::vector<TRangeStatus> TLedger::Ranges() {
    TPgResult r =
        session_.Run(std::string("SELECT r.name, r.first_address, r.last_address, r.last_address + 1 - "
                                 "r.next_address, ") +
                     kCounts +
                     " FROM ledger_range r LEFT JOIN ledger_address a ON a.range_name = r.name "
                     "GROUP BY r.name ORDER BY r.name");
    std::vector<TRangeStatus> ranges;
    for (int i = 0; i < r.Rows(); ++i)
        ranges.push_back(
            {r.Text(i, 0), uint64_t(r.Int(i, 1)), uint64_t(r.Int(i, 2)), r.Int(i, 3), ReadCounts(r, i, 4)});
    return ranges;
}

// One row for each pair of range and station that has hand-outs; GROUP BY 1, 2 refers to the first
// two columns selected, so those must stay in front of the counts.
std::vector<TStationStatus> TLedger::Stations(const std::string& range) {
    TPgResult r = session_.Run(std::string("SELECT a.range_name, a.station, ") + kCounts +
                                   " FROM ledger_address a WHERE $1::text IS NULL OR a.range_name = $1 "
                                   "GROUP BY 1, 2 ORDER BY 1, 2",
                               {RangeParam(range)});
    std::vector<TStationStatus> stations;
    for (int i = 0; i < r.Rows(); ++i)
        stations.push_back({r.Text(i, 0), r.Text(i, 1), ReadCounts(r, i, 2)});
    return stations;
}

// Row and range are asked for separately, as an address can lie in a range and never have been
// handed out: then `range` is set and `row` is empty. The column list is shared with the table
// queries, so ledger_find has to offer the same column names.
TFindResult TLedger::Find(uint64_t address) {
    TFindResult found;
    std::string a = std::to_string(address);
    TPgResult row = session_.Run("SELECT " + kRowColumns + " FROM ledger_find($1::bigint)", {a});
    if (row.Rows()) found.row = ReadRow(row, 0);
    TPgResult range = session_.Run("SELECT ledger_range_of($1::bigint)", {a});
    if (range.Rows() && !range.IsNull(0, 0)) found.range = range.Text(0, 0);
    return found;
}

std::vector<TLedgerRow> TLedger::FindDevice(const std::string& device) {
    // The tests against '' keep an empty search text from matching every row without an identity
    // or a serial. The hand-out number settles the order of rows taken at the same time.
    TPgResult r =
        session_.Run("SELECT " + kRowColumns +
                         " FROM ledger_address WHERE (device = $1 AND device <> '') OR (serial = $1 AND "
                         "serial <> '') ORDER BY taken_at, handout",
                     {device});
    std::vector<TLedgerRow> rows;
    for (int i = 0; i < r.Rows(); ++i)
        rows.push_back(ReadRow(r, i));
    return rows;
}

void TLedger::ExportCsv(std::ostream& out, const std::string& range) {
    using cport::CsvField;
    TPgResult r =
        session_.Run("SELECT " + kRowColumns +
                         " FROM ledger_address WHERE $1::text IS NULL OR range_name = $1 ORDER BY address",
                     {RangeParam(range)});
    // The header's order differs from kRowColumns, with handout before detail, and must be changed
    // together with the output line below.
    out << "address,range,state,station,port,taken_at,outcome_at,sent,total,issues,handout,detail,checked,"
           "reported,device,checked_at,serial\n";
    for (int i = 0; i < r.Rows(); ++i) {
        TLedgerRow row = ReadRow(r, i);
        // State, check and times are fixed words or formatted by to_char and hold no commas, so
        // they go out bare; free text passes through the CSV helpers. A count that is not recorded
        // leaves its field empty, not 0.
        out << MacAddressDigits(row.address) << ',' << CsvField(row.range) << ',' << row.state << ','
            << CsvField(row.station) << ',' << CsvField(row.port) << ',' << row.takenAt << ','
            << row.outcomeAt << ',' << (row.sent ? std::to_string(*row.sent) : "") << ','
            << (row.total ? std::to_string(*row.total) : "") << ',' << row.issues << ',' << row.handout << ','
            << CsvField(row.detail) << ',' << row.checked << ',' << CsvField(row.reported) << ','
            << CsvField(row.device) << ',' << row.checkedAt << ',' << cport::CsvTextField(row.serial) << '\n';
    }
}
