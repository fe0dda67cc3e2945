#include "ledger/Ledger.h"

#include <ostream>

#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "platform/CsvField.h"

const char* LedgerOutcomeName(TLedgerOutcome outcome) {
    switch (outcome) {
    case TLedgerOutcome::loSent: return "sent";
    case TLedgerOutcome::loShort: return "short";
    case TLedgerOutcome::loFailed: return "failed";
    case TLedgerOutcome::loReturned: return "returned";
    }
    return "failed";
}

const char* LedgerCheckName(TLedgerCheck check) {
    switch (check) {
    case TLedgerCheck::lcVerified: return "verified";
    case TLedgerCheck::lcMismatch: return "mismatch";
    case TLedgerCheck::lcUnverified: return "unverified";
    }
    return "unverified";
}

namespace {

// Only while the station's name is held with the caller's nonce (FOR SHARE: a release or a
// takeover waits for this take to commit, then sees what it took). Returned addresses first
// (SKIP LOCKED: two stations never wait on or share one), then new ones from the range's
// counter, whose row lock puts concurrent takers in a line. Each gets a new hand-out number.
// An address past the counter that a device reported by mistake has its row already (spent):
// it is skipped, and the take gives fewer (Take asks again).
constexpr const char* kTake = R"(
WITH holder AS (SELECT 1 FROM ledger_station WHERE name = $2 AND nonce = $6 FOR SHARE),
pick AS MATERIALIZED (
  SELECT address FROM ledger_address WHERE range_name = $1 AND state = 'returned'
   ORDER BY address LIMIT $5::int FOR UPDATE SKIP LOCKED),
back AS (
  UPDATE ledger_address
     SET state = $4::ledger_state, station = $2, port = $3, taken_at = now(), outcome_at = NULL,
         sent = NULL, total = NULL, detail = '', issues = issues + 1, checked = NULL, reported = '',
         device = '', checked_at = NULL,
         handout = nextval('ledger_handout_seq')
   WHERE address IN (SELECT address FROM pick)
     AND state = 'returned' AND EXISTS (SELECT 1 FROM holder)
  RETURNING address, handout),
fresh AS (
  UPDATE ledger_range
     SET batch_first = next_address,
         next_address = LEAST(next_address + ($5::int - (SELECT count(*) FROM back)), last_address + 1)
   WHERE name = $1 AND next_address <= last_address AND (SELECT count(*) FROM back) < $5::int
     AND EXISTS (SELECT 1 FROM holder)
  RETURNING batch_first, next_address),
added AS (
  INSERT INTO ledger_address (address, range_name, state, station, port, taken_at, handout)
  SELECT a, $1, $4::ledger_state, $2, $3, now(), nextval('ledger_handout_seq')
    FROM fresh, generate_series(fresh.batch_first, fresh.next_address - 1) AS a
  ON CONFLICT (address) DO NOTHING
  RETURNING address, handout)
SELECT address, handout FROM back UNION ALL SELECT address, handout FROM added ORDER BY 1)";

// The holding checked inside a write: the write changes nothing unless the nonce holds it.
constexpr const char* kHeldBy =
    "EXISTS (SELECT 1 FROM ledger_station WHERE name = $3 AND nonce = $4 FOR SHARE)";

std::string Array(const std::vector<THandout>& handouts, bool numbers) {
    std::string list = "{";
    for (const THandout& h : handouts) {
        if (list.size() > 1) list += ',';
        list += std::to_string(numbers ? (long long)h.handout : (long long)h.address);
    }
    return list + "}";
}

constexpr const char* kTime = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

std::string Time(const char* column) {
    char text[128];
    std::snprintf(text, sizeof text, kTime, column);
    return text;
}

const std::string kRowColumns = "address, range_name, state, station, port, " + Time("taken_at") + ", " +
                                Time("outcome_at") + ", sent, total, issues, detail, handout, " +
                                "coalesce(checked::text, ''), reported, device, " + Time("checked_at");

TLedgerRow ReadRow(const TPgResult& r, int i) {
    TLedgerRow row;
    row.address = uint64_t(r.Int(i, 0));
    row.range = r.Text(i, 1);
    row.state = r.Text(i, 2);
    row.station = r.Text(i, 3);
    row.port = r.Text(i, 4);
    row.takenAt = r.Text(i, 5);
    row.outcomeAt = r.Text(i, 6);
    if (!r.IsNull(i, 7)) row.sent = r.Int(i, 7);
    if (!r.IsNull(i, 8)) row.total = r.Int(i, 8);
    row.issues = int(r.Int(i, 9));
    row.detail = r.Text(i, 10);
    row.handout = r.Int(i, 11);
    row.checked = r.Text(i, 12);
    row.reported = r.Text(i, 13);
    row.device = r.Text(i, 14);
    row.checkedAt = r.Text(i, 15);
    return row;
}

constexpr const char* kCounts =
    "count(*) FILTER (WHERE a.state = 'leased'), count(*) FILTER (WHERE a.state = "
    "'reserved'), count(*) FILTER (WHERE a.state = 'sent'), count(*) FILTER (WHERE "
    "a.state = 'short'), count(*) FILTER (WHERE a.state = 'failed'), count(*) FILTER "
    "(WHERE a.state = 'returned'), count(*) FILTER (WHERE a.checked = 'verified'), count(*) FILTER "
    "(WHERE a.checked = 'mismatch'), count(*) FILTER (WHERE a.checked = 'unverified')";

TLedgerCounts ReadCounts(const TPgResult& r, int i, int column) {
    return {r.Int(i, column),     r.Int(i, column + 1), r.Int(i, column + 2),
            r.Int(i, column + 3), r.Int(i, column + 4), r.Int(i, column + 5),
            r.Int(i, column + 6), r.Int(i, column + 7), r.Int(i, column + 8)};
}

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
    if (first > last || first >> 24 != last >> 24 || last >> 48)
        throw ELedger(TLedgerFault::lfConfig,
                      "The range " + MacAddressDigits(first) + " to " + MacAddressDigits(last) +
                          " is not usable: the first may not follow the last, and both must "
                          "share their upper six digits");
    session_.Transaction([&](TPgSession& s) {
        s.Exec("LOCK TABLE ledger_range IN SHARE ROW EXCLUSIVE MODE");
        TPgResult clash =
            s.Exec("SELECT name FROM ledger_range WHERE name = $1 OR (first_address <= $3::bigint AND "
                   "last_address >= $2::bigint) ORDER BY name LIMIT 1",
                   {name, std::to_string(first), std::to_string(last)});
        if (clash.Rows())
            throw ELedger(TLedgerFault::lfConfig, clash.Text(0, 0) == name
                                                      ? "The ledger has a range named " + name + " already"
                                                      : "The range overlaps the range " + clash.Text(0, 0));
        s.Exec(
            "INSERT INTO ledger_range (name, first_address, last_address, next_address, batch_first) VALUES "
            "($1, $2::bigint, $3::bigint, $2::bigint, $2::bigint)",
            {name, std::to_string(first), std::to_string(last)});
    });
}

std::string TLedgerHolder::Where() const {
    return "host " + host + ", process " + process + (since.empty() ? "" : " (since " + since + ")");
}

TClaimResult TLedger::Claim(const TLedgerHolder& me, const std::set<std::string>& mine,
                            const std::function<bool(const TLedgerHolder&)>& alive) {
    TClaimResult result;
    session_.Transaction([&](TPgSession& s) {
        result = {};
        TPgResult r = s.Exec("SELECT token, host, boot, process, nonce, " + Time("since") +
                                 " FROM ledger_station WHERE name = $1 FOR UPDATE",
                             {me.name});
        std::vector<std::optional<std::string>> row = {me.name, me.token,   me.host,
                                                       me.boot, me.process, me.nonce};
        if (!r.Rows()) {
            // ON CONFLICT: two starts at once; the other's commit wins and this one is refused below.
            TPgResult in =
                s.Exec("INSERT INTO ledger_station (name, token, host, boot, process, nonce) VALUES "
                       "($1, $2, $3, $4, $5, $6) ON CONFLICT (name) DO NOTHING RETURNING 1",
                       row);
            if (in.Rows()) return;
            r = s.Exec("SELECT token, host, boot, process, nonce, " + Time("since") +
                           " FROM ledger_station WHERE name = $1 FOR UPDATE",
                       {me.name});
            if (!r.Rows()) throw ELedger(TLedgerFault::lfServer, "The station's name could not be taken");
        }
        TLedgerHolder held{me.name,      r.Text(0, 0), r.Text(0, 1), r.Text(0, 2),
                           r.Text(0, 3), r.Text(0, 4), r.Text(0, 5)};
        bool sameBoot = held.host == me.host && held.boot == me.boot;
        if (held.token != me.token || !mine.count(held.nonce) || (sameBoot && alive && alive(held)))
            throw ELedger(TLedgerFault::lfNameInUse,
                          "The station name " + me.name + " is in use at " + held.Where() +
                              "; give this station another name (--station), or, if that station is gone "
                              "for good, run `mac-station ledger release " +
                              me.name + "`");
        s.Exec("UPDATE ledger_station SET host = $3, boot = $4, process = $5, nonce = $6, since = now() "
               "WHERE name = $1 AND token = $2",
               row);
        if (sameBoot) {
            result.kind = TClaimKind::ckSuccessor;
            return;
        }
        result.kind = TClaimKind::ckTakeover;
        TPgResult burnt = s.Exec(
            "UPDATE ledger_address SET state = 'failed', outcome_at = now(), detail = 'held by an earlier "
            "start of this station on another boot (a reboot, or a copy of its journal); may be in a device' "
            "WHERE station = $1 AND state IN ('leased', 'reserved') RETURNING 1",
            {me.name});
        result.burnt = burnt.Rows();
    });
    return result;
}

std::optional<TLedgerHolder> TLedger::Holder(const std::string& station) {
    TPgResult r = session_.Run("SELECT token, host, boot, process, nonce, " + Time("since") +
                                   " FROM ledger_station WHERE name = $1",
                               {station});
    if (!r.Rows()) return std::nullopt;
    return TLedgerHolder{station,      r.Text(0, 0), r.Text(0, 1), r.Text(0, 2),
                         r.Text(0, 3), r.Text(0, 4), r.Text(0, 5)};
}

bool TLedger::Free(const TLedgerWho& who) {
    return session_
               .Run("DELETE FROM ledger_station WHERE name = $1 AND nonce = $2 AND NOT EXISTS (SELECT 1 FROM "
                    "ledger_address WHERE station = $1 AND state IN ('leased', 'reserved')) RETURNING 1",
                    {who.station, who.nonce})
               .Rows() > 0;
}

void TLedger::CheckHeld(const TLedgerWho& who) {
    std::optional<TLedgerHolder> h = Holder(who.station);
    if (h && h->nonce == who.nonce) return;
    throw ELedger(TLedgerFault::lfNameLost,
                  "The ledger no longer gives the station name " + who.station + " to this process (" +
                      (h ? "it was taken at " + h->Where() : std::string("it was released")) +
                      "); this station programs nothing more");
}

std::vector<THandout> TLedger::Take(const std::string& range, const TLedgerWho& who, const std::string& port,
                                    int count, const char* state) {
    std::vector<THandout> taken;
    for (;;) {
        TPgResult r = session_.Run(kTake, {range, who.station, port, std::string(state),
                                           std::to_string(count - int(taken.size())), who.nonce});
        for (int i = 0; i < r.Rows(); ++i)
            taken.push_back({uint64_t(r.Int(i, 0)), r.Int(i, 1)});
        if (int(taken.size()) >= count) return taken;
        // Fewer than asked: the range's end, or addresses skipped as spent in a device. Each
        // take moves the counter on, so this ends.
        if (r.Rows() == 0) CheckHeld(who);
        TPgResult left = session_.Run(
            "SELECT next_address <= last_address OR EXISTS (SELECT 1 FROM ledger_address WHERE range_name = "
            "$1 AND state = 'returned') FROM ledger_range WHERE name = $1",
            {range});
        if (!left.Rows()) throw ELedger(TLedgerFault::lfConfig, "The ledger has no range named " + range);
        if (left.Text(0, 0) != "t") return taken;
    }
}

std::optional<THandout> TLedger::Reserve(const std::string& range, const TLedgerWho& who,
                                         const std::string& port) {
    std::vector<THandout> one = Take(range, who, port, 1, "reserved");
    if (one.empty()) return std::nullopt;
    return one.front();
}

std::vector<THandout> TLedger::Lease(const std::string& range, const TLedgerWho& who, int count) {
    if (count < 1) throw ELedger(TLedgerFault::lfConfig, "A lease needs at least one address");
    return Take(range, who, "", count, "leased");
}

void TLedger::RecordOutcome(const TLedgerOutcomeRecord& o, const std::string& nonce) {
    std::string address = std::to_string(o.address), handout = std::to_string(o.handout);
    std::optional<std::string> time = o.time.empty() ? std::nullopt : std::optional<std::string>(o.time);
    TPgResult r = session_.Run(
        std::string("UPDATE ledger_address SET state = $2::ledger_state, port = $5, outcome_at = "
                    "coalesce($6::timestamptz, now()), sent = $7::bigint, total = $8::bigint, detail = $9, "
                    "device = CASE WHEN $11 = '' THEN device ELSE $11 END "
                    "WHERE address = $1::bigint AND handout = $10::bigint AND station = $3 AND state IN "
                    "('leased', 'reserved') AND ") +
            kHeldBy + " RETURNING address",
        {address, std::string(LedgerOutcomeName(o.outcome)), o.station, nonce, o.port, time,
         std::to_string(o.sent), std::to_string(o.total), o.detail, handout, o.device});
    if (r.Rows()) return;
    CheckHeld({o.station, nonce});
    // Nothing held: either this outcome is there already (written before a lost answer), or
    // a return was settled and the address has gone out again since, or the ledger disagrees.
    TPgResult now = session_.Run(
        "SELECT state, station, sent, handout FROM ledger_address WHERE address = $1::bigint", {address});
    if (now.Rows()) {
        bool same = now.Int(0, 3) == o.handout;
        if (same && now.Text(0, 0) == LedgerOutcomeName(o.outcome) && now.Text(0, 1) == o.station &&
            !now.IsNull(0, 2) && now.Int(0, 2) == o.sent)
            return;
        if (now.Int(0, 3) > o.handout && o.outcome == TLedgerOutcome::loReturned) return;
    }
    std::string held =
        now.Rows() ? now.Text(0, 0) + " at station " + now.Text(0, 1) + " (hand-out " + now.Text(0, 3) + ")"
                   : "not handed out";
    throw ELedger(TLedgerFault::lfConflict, "The ledger has " + MacAddressDigits(o.address) + " as " + held +
                                                "; the outcome " + LedgerOutcomeName(o.outcome) +
                                                " of station " + o.station + " (hand-out " + handout +
                                                ") was not written");
}

std::optional<std::string> TLedger::RecordCheck(const TLedgerCheckRecord& c, const std::string& nonce) {
    const std::string address = std::to_string(c.address), handout = std::to_string(c.handout);
    const std::string sentBy = MacAddressDigits(c.address) + " (hand-out " + handout + ")";
    std::optional<std::string> time = c.time.empty() ? std::nullopt : std::optional<std::string>(c.time);
    std::optional<std::string> conflict;
    bool written = false;
    session_.Transaction([&](TPgSession& s) {
        conflict.reset();
        // Any settled state: a hand-out burnt since it was sent (released) still names its device.
        written = s.Exec(std::string("UPDATE ledger_address SET checked = $2::ledger_check, reported = $5, "
                                     "device = CASE WHEN $6 = '' THEN device ELSE $6 END, checked_at = "
                                     "coalesce($7::timestamptz, now()) WHERE address = $1::bigint AND "
                                     "handout = $8::bigint AND station = $3 AND state IN ('sent', 'short', "
                                     "'failed') AND ") +
                             kHeldBy + " RETURNING 1",
                         {address, std::string(LedgerCheckName(c.check)), c.station, nonce, c.reported,
                          c.device, time, handout})
                      .Rows() > 0;
        if (!written || !c.inDevice || *c.inDevice == c.address) return;
        const std::string other = std::to_string(*c.inDevice);
        // The range's row first: a take of fresh addresses waits, then skips this one.
        TPgResult range = s.Exec("SELECT name FROM ledger_range WHERE $1::bigint BETWEEN first_address AND "
                                 "last_address FOR UPDATE",
                                 {other});
        if (!range.Rows()) return; // not an address of this ledger
        const std::string detail = "in a device: reported by device " +
                                   (c.device.empty() ? std::string("(unknown)") : c.device) +
                                   ", which station " + c.station + " sent " + sentBy;
        TPgResult row = s.Exec("SELECT state, station, handout, detail FROM ledger_address WHERE address = "
                               "$1::bigint FOR UPDATE",
                               {other});
        if (!row.Rows()) {
            s.Exec("INSERT INTO ledger_address (address, range_name, state, station, port, taken_at, "
                   "outcome_at, "
                   "detail, issues, handout, device) VALUES ($1::bigint, $2, 'failed', $3, $4, now(), now(), "
                   "$5, 0, nextval('ledger_handout_seq'), $6)",
                   {other, range.Text(0, 0), c.station, c.port, detail, c.device});
            return;
        }
        const std::string state = row.Text(0, 0), holder = row.Text(0, 1);
        if (row.Text(0, 3) == detail) return; // written before a lost answer
        const bool ownUnused = holder == c.station && (state == "leased" || state == "reserved");
        if (state == "returned" || state == "leased" || state == "reserved") {
            // A new hand-out number: no write for the earlier one changes it any more.
            s.Exec("UPDATE ledger_address SET state = 'failed', station = $2, port = $3, outcome_at = now(), "
                   "detail = $4, device = $5, handout = nextval('ledger_handout_seq') WHERE address = "
                   "$1::bigint",
                   {other, c.station, c.port, detail, c.device});
        }
        if (state == "returned" || ownUnused) return;
        conflict =
            "The device of " + sentBy + " at station " + c.station + " reports " +
            MacAddressDigits(*c.inDevice) + ", which the ledger has as " + state + " at station " + holder +
            " (hand-out " + row.Text(0, 2) + ")" +
            (state == "leased" || state == "reserved"
                 ? "; it is marked failed and never handed out again, and that station must not send it"
                 : "; two devices may hold it");
    });
    if (written) return conflict;
    CheckHeld({c.station, nonce});
    TPgResult now = session_.Run(
        "SELECT state, station, handout FROM ledger_address WHERE address = $1::bigint", {address});
    throw ELedger(TLedgerFault::lfConflict,
                  "The ledger has " + MacAddressDigits(c.address) + " as " +
                      (now.Rows() ? now.Text(0, 0) + " at station " + now.Text(0, 1) + " (hand-out " +
                                        now.Text(0, 2) + ")"
                                  : std::string("not handed out")) +
                      "; the check " + LedgerCheckName(c.check) + " of station " + c.station + " (hand-out " +
                      handout + ") was not written");
}

void TLedger::SettleUnknown(const THandout& h, const TLedgerWho& who, const std::string& port) {
    TPgResult r = session_.Run(
        std::string(
            "UPDATE ledger_address SET state = 'failed', port = $5, outcome_at = now(), detail = 'the "
            "station stopped before the outcome was known; may have reached a device' WHERE address = "
            "$1::bigint AND handout = $2::bigint AND station = $3 AND state IN ('leased', 'reserved') "
            "AND ") +
            kHeldBy + " RETURNING 1",
        {std::to_string(h.address), std::to_string(h.handout), who.station, who.nonce, port});
    if (!r.Rows()) CheckHeld(who);
}

long long TLedger::ReturnHandouts(const TLedgerWho& who, const std::vector<THandout>& handouts) {
    if (handouts.empty()) return 0;
    TPgResult r = session_.Run(
        std::string(
            "UPDATE ledger_address SET state = 'returned', outcome_at = now(), sent = 0, detail = "
            "'unused, returned by its station' WHERE station = $3 AND state IN ('leased', 'reserved') "
            "AND (address, handout) IN (SELECT * FROM unnest($1::bigint[], $2::bigint[])) AND ") +
            kHeldBy + " RETURNING address",
        {Array(handouts, false), Array(handouts, true), who.station, who.nonce});
    if (!r.Rows()) CheckHeld(who);
    return r.Rows();
}

std::vector<THandout> TLedger::Held(const TLedgerWho& who) {
    std::vector<THandout> held;
    bool holds = false;
    session_.Transaction([&](TPgSession& s) {
        held.clear();
        TPgResult h = s.Exec("SELECT nonce FROM ledger_station WHERE name = $1 FOR SHARE", {who.station});
        holds = h.Rows() && h.Text(0, 0) == who.nonce;
        if (!holds) return;
        TPgResult r = s.Exec("SELECT address, handout FROM ledger_address WHERE station = $1 AND state IN "
                             "('leased', 'reserved') ORDER BY address",
                             {who.station});
        for (int i = 0; i < r.Rows(); ++i)
            held.push_back({uint64_t(r.Int(i, 0)), r.Int(i, 1)});
    });
    if (!holds) CheckHeld(who);
    return held;
}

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

TFindResult TLedger::Find(uint64_t address) {
    TFindResult found;
    std::string a = std::to_string(address);
    TPgResult row =
        session_.Run("SELECT " + kRowColumns + " FROM ledger_address WHERE address = $1::bigint", {a});
    if (row.Rows()) found.row = ReadRow(row, 0);
    TPgResult range = session_.Run(
        "SELECT name FROM ledger_range WHERE $1::bigint BETWEEN first_address AND last_address", {a});
    if (range.Rows()) found.range = range.Text(0, 0);
    return found;
}

std::vector<TLedgerRow> TLedger::FindDevice(const std::string& device) {
    TPgResult r =
        session_.Run("SELECT " + kRowColumns +
                         " FROM ledger_address WHERE device = $1 AND device <> '' ORDER BY taken_at, "
                         "handout",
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
    out << "address,range,state,station,port,taken_at,outcome_at,sent,total,issues,handout,detail,checked,"
           "reported,device,checked_at\n";
    for (int i = 0; i < r.Rows(); ++i) {
        TLedgerRow row = ReadRow(r, i);
        out << MacAddressDigits(row.address) << ',' << CsvField(row.range) << ',' << row.state << ','
            << CsvField(row.station) << ',' << CsvField(row.port) << ',' << row.takenAt << ','
            << row.outcomeAt << ',' << (row.sent ? std::to_string(*row.sent) : "") << ','
            << (row.total ? std::to_string(*row.total) : "") << ',' << row.issues << ',' << row.handout << ','
            << CsvField(row.detail) << ',' << row.checked << ',' << CsvField(row.reported) << ','
            << CsvField(row.device) << ',' << row.checkedAt << '\n';
    }
}
