#include "ledger/Ledger.h"

#include <ostream>

#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"

const char* LedgerOutcomeName(TLedgerOutcome outcome) {
    switch (outcome) {
    case TLedgerOutcome::loSent: return "sent";
    case TLedgerOutcome::loShort: return "short";
    case TLedgerOutcome::loFailed: return "failed";
    case TLedgerOutcome::loReturned: return "returned";
    }
    return "failed";
}

namespace {

// Returned addresses first (SKIP LOCKED: two stations never wait on or share one), then
// new ones from the range's counter, whose row lock puts concurrent takers in a line.
constexpr const char* kTake = R"(
WITH back AS (
  UPDATE ledger_address
     SET state = $4::ledger_state, station = $2, port = $3, taken_at = now(), outcome_at = NULL,
         sent = NULL, total = NULL, detail = '', issues = issues + 1
   WHERE address IN (SELECT address FROM ledger_address WHERE range_name = $1 AND state = 'returned'
                      ORDER BY address LIMIT $5::int FOR UPDATE SKIP LOCKED)
     AND state = 'returned'
  RETURNING address),
fresh AS (
  UPDATE ledger_range
     SET batch_first = next_address,
         next_address = LEAST(next_address + ($5::int - (SELECT count(*) FROM back)), last_address + 1)
   WHERE name = $1 AND next_address <= last_address AND (SELECT count(*) FROM back) < $5::int
  RETURNING batch_first, next_address),
added AS (
  INSERT INTO ledger_address (address, range_name, state, station, port, taken_at)
  SELECT a, $1, $4::ledger_state, $2, $3, now()
    FROM fresh, generate_series(fresh.batch_first, fresh.next_address - 1) AS a
  RETURNING address)
SELECT address FROM back UNION ALL SELECT address FROM added ORDER BY 1)";

constexpr const char* kTime = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

std::string Time(const char* column) {
    char text[128];
    std::snprintf(text, sizeof text, kTime, column);
    return text;
}

const std::string kRowColumns = "address, range_name, state, station, port, " + Time("taken_at") + ", " +
                                Time("outcome_at") + ", sent, total, issues, detail";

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
    return row;
}

constexpr const char* kCounts =
    "count(*) FILTER (WHERE a.state = 'leased'), count(*) FILTER (WHERE a.state = "
    "'reserved'), count(*) FILTER (WHERE a.state = 'sent'), count(*) FILTER (WHERE "
    "a.state = 'short'), count(*) FILTER (WHERE a.state = 'failed'), count(*) FILTER "
    "(WHERE a.state = 'returned')";

TLedgerCounts ReadCounts(const TPgResult& r, int i, int column) {
    return {r.Int(i, column),     r.Int(i, column + 1), r.Int(i, column + 2),
            r.Int(i, column + 3), r.Int(i, column + 4), r.Int(i, column + 5)};
}

std::optional<std::string> RangeParam(const std::string& range) {
    return range.empty() ? std::nullopt : std::optional<std::string>(range);
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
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

std::vector<uint64_t> TLedger::Take(const std::string& range, const std::string& station,
                                    const std::string& port, int count, const char* state) {
    TPgResult r = session_.Run(kTake, {range, station, port, std::string(state), std::to_string(count)});
    std::vector<uint64_t> addresses;
    for (int i = 0; i < r.Rows(); ++i)
        addresses.push_back(uint64_t(r.Int(i, 0)));
    if (addresses.empty() && !session_.Run("SELECT 1 FROM ledger_range WHERE name = $1", {range}).Rows())
        throw ELedger(TLedgerFault::lfConfig, "The ledger has no range named " + range);
    return addresses;
}

std::optional<uint64_t> TLedger::Reserve(const std::string& range, const std::string& station,
                                         const std::string& port) {
    std::vector<uint64_t> one = Take(range, station, port, 1, "reserved");
    if (one.empty()) return std::nullopt;
    return one.front();
}

std::vector<uint64_t> TLedger::Lease(const std::string& range, const std::string& station, int count) {
    if (count < 1) throw ELedger(TLedgerFault::lfConfig, "A lease needs at least one address");
    return Take(range, station, "", count, "leased");
}

void TLedger::RecordOutcome(const TLedgerOutcomeRecord& o) {
    std::string address = std::to_string(o.address);
    std::optional<std::string> time = o.time.empty() ? std::nullopt : std::optional<std::string>(o.time);
    TPgResult r = session_.Run("UPDATE ledger_address SET state = $2::ledger_state, port = $4, outcome_at = "
                               "coalesce($5::timestamptz, "
                               "now()), sent = $6::bigint, total = $7::bigint, detail = $8 WHERE address = "
                               "$1::bigint AND station = $3 "
                               "AND state IN ('leased', 'reserved') RETURNING address",
                               {address, std::string(LedgerOutcomeName(o.outcome)), o.station, o.port, time,
                                std::to_string(o.sent), std::to_string(o.total), o.detail});
    if (r.Rows()) return;
    // Nothing held: either this outcome is there already (written before a lost answer) or
    // the ledger disagrees with the station.
    TPgResult now =
        session_.Run("SELECT state, station, sent FROM ledger_address WHERE address = $1::bigint", {address});
    if (now.Rows() && now.Text(0, 0) == LedgerOutcomeName(o.outcome) && now.Text(0, 1) == o.station &&
        !now.IsNull(0, 2) && now.Int(0, 2) == o.sent)
        return;
    std::string held = now.Rows() ? now.Text(0, 0) + " at station " + now.Text(0, 1) : "not handed out";
    throw ELedger(TLedgerFault::lfConflict, "The ledger has " + MacAddressDigits(o.address) + " as " + held +
                                                "; the outcome " + LedgerOutcomeName(o.outcome) +
                                                " of station " + o.station + " was not written");
}

void TLedger::SettleUnknown(uint64_t address, const std::string& station, const std::string& port) {
    session_.Run(
        "UPDATE ledger_address SET state = 'failed', port = $3, outcome_at = now(), detail = 'the station "
        "stopped before the outcome was known; may have reached a device' WHERE address = $1::bigint AND "
        "station = $2 AND state IN ('leased', 'reserved')",
        {std::to_string(address), station, port});
}

long long TLedger::ReturnLeased(const std::string& station, const std::vector<uint64_t>& addresses) {
    if (addresses.empty()) return 0;
    std::string list = "{";
    for (uint64_t a : addresses) {
        if (list.size() > 1) list += ',';
        list += std::to_string(a);
    }
    list += "}";
    TPgResult r =
        session_.Run("UPDATE ledger_address SET state = 'returned', outcome_at = now(), sent = 0, "
                     "detail = 'unused lease address returned' WHERE station = $1 AND state = 'leased' "
                     "AND address = ANY($2::bigint[]) RETURNING address",
                     {station, list});
    return r.Rows();
}

TReleaseResult TLedger::Release(const std::string& station, const std::string& range) {
    // A reserved address was pressed for: its bytes may be in a device, so it is spent.
    TPgResult r = session_.Run(
        "UPDATE ledger_address SET state = CASE WHEN state = 'leased' THEN 'returned' ELSE 'failed' "
        "END::ledger_state, outcome_at = now(), detail = CASE WHEN state = 'leased' THEN 'released by an "
        "operator' "
        "ELSE 'released by an operator: outcome unknown, may have reached a device' END WHERE station = $1 "
        "AND "
        "state IN ('leased', 'reserved') AND ($2::text IS NULL OR range_name = $2) RETURNING state",
        {station, RangeParam(range)});
    TReleaseResult result;
    for (int i = 0; i < r.Rows(); ++i)
        ++(r.Text(i, 0) == "returned" ? result.returned : result.failed);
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

void TLedger::ExportCsv(std::ostream& out, const std::string& range) {
    TPgResult r =
        session_.Run("SELECT " + kRowColumns +
                         " FROM ledger_address WHERE $1::text IS NULL OR range_name = $1 ORDER BY address",
                     {RangeParam(range)});
    out << "address,range,state,station,port,taken_at,outcome_at,sent,total,issues,detail\n";
    for (int i = 0; i < r.Rows(); ++i) {
        TLedgerRow row = ReadRow(r, i);
        out << MacAddressDigits(row.address) << ',' << CsvField(row.range) << ',' << row.state << ','
            << CsvField(row.station) << ',' << CsvField(row.port) << ',' << row.takenAt << ','
            << row.outcomeAt << ',' << (row.sent ? std::to_string(*row.sent) : "") << ','
            << (row.total ? std::to_string(*row.total) : "") << ',' << row.issues << ','
            << CsvField(row.detail) << '\n';
    }
}
