/*
 * Turns the ledger's CSV export into the same kind of lines that station records give, and feeds
 * them to the yield aggregator. TakeLedgerHandouts holds the whole export in one string, and
 * NextRow walks it with the shared cursor `at`. A row with an outcome becomes a "reserved" line,
 * an outcome line and, if the device was checked, a check line. Addresses the aggregator has seen
 * are skipped, so the records must be fed to it before this runs.
 */
#include "station/LedgerYield.h"

#include <sstream>
#include <vector>

#include "ledger/Ledger.h"
#include "station/BoardSerial.h"
#include "station/RecordReader.h"

namespace {

// The export's columns, in its order.
enum TColumn {
    cAddress,
    cRange,
    cState,
    cStation,
    cPort,
    cTakenAt,
    cOutcomeAt,
    cSent,
    cTotal,
    cIssues,
    cHandout,
    cDetail,
    cChecked,
    cReported,
    cDevice,
    cCheckedAt,
    cSerial,
    // Equals the number of names above. Rows with any other field count are skipped, so a column
    // added to the export must be added here, at its place.
    kColumns
};

// One CSV row from `text` at `at` (quoted fields may hold line ends); false at the end.
bool NextRow(const std::string& text, size_t& at, std::vector<std::string>& fields) {
    if (at >= text.size()) return false;
    fields.assign(1, "");
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // Inside quotes a doubled quote stands for one: "a""b" gives a"b. This test must precede
        // the next one, which would end the quoted part.
        if (quoted && c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
            fields.back() += '"';
            ++at;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c == '\n' && !quoted) {
            ++at;
            break;
        } else {
            fields.back() += c;
        }
    }
    return true;
}

} // namespace

size_t TakeLedgerHandouts(const std::string& conninfo, const TLedgerTimeouts& timeouts,
                          TYieldAggregator& aggregator) {
    TLedger ledger(conninfo, timeouts);
    std::ostringstream csv;
    ledger.ExportCsv(csv);
    const std::string text = csv.str();
    size_t at = 0, taken = 0;
    std::vector<std::string> f;
    NextRow(text, at, f); // the header
    while (NextRow(text, at, f)) {
        if (f.size() != kColumns) continue;
        const std::string& state = f[cState];
        const char* event = state == "sent"       ? "sent"
                            : state == "short"    ? "short"
                            : state == "failed"   ? "failed"
                            : state == "returned" ? "given-back"
                                                  : nullptr;
        if (!event || aggregator.SawAddress(f[cAddress])) continue;
        const std::string outcomeAt = f[cOutcomeAt].empty() ? f[cTakenAt] : f[cOutcomeAt];
        const std::string device = f[cDevice].empty() ? "" : "device=" + f[cDevice];
        // The export defuses a serial that a spreadsheet would take for a formula (CsvTextField).
        std::string serial = f[cSerial];
        // Only a quote followed by a formula character is taken off: '=A1 becomes =A1, while 'A1
        // stays as it is.
        if (serial.size() > 1 && serial[0] == '\'' &&
            std::string_view("=+-@").find(serial[1]) != std::string_view::npos)
            serial.erase(0, 1);
        const std::string reserved = serial.empty() ? "" : SerialDetail(serial);
        TRecordFields line{f[cTakenAt], f[cStation], f[cPort],  f[cAddress],
                           "reserved",  "0",         f[cTotal], reserved};
        if (!ParseRecordTime(line.time, line.timeMs)) continue;
        aggregator.Take(line);
        const std::string detail = f[cDetail] + (device.empty() || f[cDetail].empty() ? "" : "; ") + device;
        line.time = outcomeAt;
        line.event = event;
        line.sent = f[cSent];
        line.detail = detail;
        if (ParseRecordTime(line.time, line.timeMs)) aggregator.Take(line);
        if (!f[cChecked].empty()) {
            // A check without a time of its own is placed at the outcome's time.
            line.time = f[cCheckedAt].empty() ? outcomeAt : f[cCheckedAt];
            line.event = f[cChecked];
            line.detail = device;
            if (ParseRecordTime(line.time, line.timeMs)) aggregator.Take(line);
        }
        ++taken;
    }
    return taken;
}
