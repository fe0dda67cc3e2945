/*
 * Runs the report from the command line to the exit status. The words become options, the options
 * set up one aggregator, each record's lines stream into it, and the ledger's hand-outs follow
 * before Finish yields the report that the writers print. Bad arguments and unreadable files end
 * the run with 2, while damaged lines and an unreadable ledger only set a flag that turns the
 * final status into 1.
 */
#include "station/ReportCommand.h"

#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerSettings.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramVersion.h"
#include "station/LedgerYield.h"
#include "station/ProductionRecord.h"
#include "station/RecordReader.h"
#include "station/YieldHtml.h"
#include "station/YieldReport.h"
#include "station/YieldTable.h"

namespace {

// The optional fields tell an option that was not given from one given with some value; the
// defaults of the others are those the usage text names.
struct TReportOptions {
    std::optional<std::string> since, until;
    TReportBy by = TReportBy::Day;
    std::string shifts = "06:00,14:00,22:00";
    bool csv = false;
    bool utc = false;
    std::optional<std::string> html;
    std::vector<std::string> records;
    std::optional<std::string> ledger; // "none": the records alone, even when one is stored
    bool help = false;
    bool version = false;
};

// Reads the words from left to right and throws std::invalid_argument at the first it cannot use,
// so a bad option wins over a --help after it. A repeated option replaces its earlier value,
// except --record, which collects.
TReportOptions Parse(const std::vector<std::string>& args) {
    TReportOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps the loop's own index, so the value is not read again as an option. The next word
        // is taken whatever it looks like: "--html --csv" names a file "--csv".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--since") {
            o.since = value();
        } else if (a == "--until") {
            o.until = value();
        } else if (a == "--by") {
            const std::string& v = value();
            if (v == "hour")
                o.by = TReportBy::Hour;
            else if (v == "shift")
                o.by = TReportBy::Shift;
            else if (v == "day")
                o.by = TReportBy::Day;
            else
                throw std::invalid_argument("--by is hour, shift or day, not \"" + v + "\"");
        } else if (a == "--shifts") {
            o.shifts = value();
        } else if (a == "--csv") {
            o.csv = true;
        } else if (a == "--utc") {
            o.utc = true;
        } else if (a == "--html") {
            o.html = value();
        } else if (a == "--record") {
            o.records.push_back(value());
        } else if (a == "--ledger") {
            o.ledger = value();
            if (*o.ledger != "none") {
                // Checks the connection text before any record is read, and turns the ledger's
                // exception into the one the caller reports as a bad argument.
                try {
                    CheckConnInfo(*o.ledger);
                } catch (const ELedger& e) {
                    throw std::invalid_argument("--ledger: " + std::string(e.what()));
                }
            }
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            throw std::invalid_argument("unknown option \"" + a + "\"");
        }
    }
    return o;
}

} // namespace

std::string ReportUsage() {
    return "Usage: mac-station report [options]\n"
           "The yield of production records: exchanges, boards, retests, programmed, verified,\n"
           "mismatch, unverified and failed per period, station and slot (port); first-pass\n"
           "yield; failures by reason.\n"
           "  --record FILE     a record to read (again for more; default mac-record.csv beside\n"
           "                    the program)\n"
           "  --since T         exchanges begun at T or later; T is YYYY-MM-DD[THH:MM[:SS]],\n"
           "                    local time unless it ends in Z or +HH:MM (or --utc)\n"
           "  --until T         exchanges begun before T\n"
           "  --by hour|shift|day  the periods (default day)\n"
           "  --shifts LIST     shift starts in local time (default 06:00,14:00,22:00)\n"
           "  --utc             times in UTC instead of local time\n"
           "  --csv             CSV instead of the table\n"
           "  --html FILE       also a page for a browser, charts included\n"
           "  --ledger CONNINFO|none  the shared ledger's hand-outs too, for every station (default:\n"
           "                    the ledger stored with mac-station ledger use, if any); an address\n"
           "                    a record read shows is counted from the record\n"
           "A board is its serial (serial= in the detail, else the identity a check kept); without\n"
           "one, each exchange. Its first exchange is its first pass; it passes when all was sent\n"
           "and no check said otherwise.\n"
           "Exit status: 0; 1 a damaged line (named on standard error) or a ledger that could not\n"
           "be read (the records alone reported); 2 bad arguments or files.\n";
}

int RunReportCommand(const std::vector<std::string>& args, const std::string& programFolder,
                     std::ostream& out, std::ostream& err) {
    TReportOptions o;
    // Optional because it can be built only from parsed options, inside the try, yet must outlive
    // that block.
    std::optional<TYieldAggregator> aggregator;
    try {
        o = Parse(args);
        if (o.version) {
            out << cport::VersionLine("mac-station");
            return 0;
        }
        if (o.help) {
            out << ReportUsage();
            return 0;
        }
        // The times are converted only after all words are parsed, so --utc counts for --since and
        // --until wherever it stands on the line.
        std::optional<long long> since, until;
        if (o.since) since = ParseReportTime(*o.since, o.utc);
        if (o.until) until = ParseReportTime(*o.until, o.utc);
        // Built inside the try, so that an invalid_argument thrown here also ends with status 2
        // and the hint to --help.
        aggregator.emplace(o.by, o.utc, o.shifts, since, until);
    } catch (const std::invalid_argument& e) {
        err << "mac-station report: " << e.what() << "\n(mac-station report --help explains the options)\n";
        return 2;
    }
    // The default record is used only when no --record was given. An empty program folder leaves
    // the bare file name, relative to the current directory; otherwise exactly one slash is
    // ensured at the join.
    if (o.records.empty()) {
        std::string folder = programFolder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        o.records.push_back(folder + TProductionRecord::kFileName);
    }
    // The ledger stored for this user unless the command line names one or none.
    std::optional<TLedgerSettings> ledger;
    try {
        // Stored settings are loaded only without --ledger, so settings that cannot be read do not
        // stop a run with "--ledger none". A ledger named on the command line gets default
        // timeouts, not the stored ones.
        TLedgerSettings stored = o.ledger ? TLedgerSettings{} : LoadLedgerSettings();
        if (o.ledger && *o.ledger != "none") stored.conninfo = *o.ledger;
        if (stored.Enabled()) ledger = stored;
    } catch (const std::exception& e) {
        err << "mac-station report: the stored ledger settings: " << e.what() << "\n";
        return 2;
    }
    // Must come before the first line is read: the ledger step later leaves out addresses that a
    // record showed, which needs them kept from the start.
    if (ledger) aggregator->KeepAddresses();
    size_t bytes = 0;
    for (const std::string& path : o.records) {
        struct stat st {};
        // A file that stat cannot reach is merely left out of the expected size; the read below
        // reports the failure.
        if (::stat(path.c_str(), &st) == 0) bytes += size_t(st.st_size);
    }
    aggregator->ExpectBytes(bytes);
    bool damaged = false;
    // One reader serves all the records in turn, and its line numbers start again with each file.
    // The fields passed to the aggregator are views that end with the callback, so nothing may
    // hold on to them.
    TRecordReader reader;
    for (const std::string& path : o.records) {
        const int error = reader.Read(
            path, [&](const TRecordFields& line) { aggregator->Take(line); },
            [&](size_t line, const std::string& why) {
                err << path << ":" << line << ": damaged line: " << why << "\n";
                damaged = true;
            });
        // One unreadable record ends the run before anything is written to `out`, even if others
        // were read in full, so a partial yield is not shown as the whole.
        if (error != 0) {
            err << "mac-station report: cannot read " << path << ": " << std::strerror(error) << "\n";
            return 2;
        }
    }
    std::string source;
    for (const std::string& path : o.records)
        source += (source.empty() ? "" : ", ") + path;
    if (ledger) {
        try {
            // Runs after all records, since a hand-out counts here only if no record read shows
            // its address. The source text gains the ledger only once this call has returned, so a
            // failed ledger is not named as a source.
            const size_t taken = TakeLedgerHandouts(ledger->conninfo, ledger->timeouts, *aggregator);
            source += "; ledger " + DescribeConnInfo(ledger->conninfo) + " (" + std::to_string(taken) +
                      " hand-outs no record read shows)";
        } catch (const ELedger& e) {
            err << "mac-station report: the ledger " << DescribeConnInfo(ledger->conninfo)
                << " could not be read: " << e.what() << "; the report holds the records alone\n";
            // Shares the flag of the damaged lines: the report is still written, but the status
            // becomes 1.
            damaged = true;
        }
    }
    const TYieldReport report = aggregator->Finish();
    // Only the text table and the page carry the source line; the CSV writer is not given it.
    if (o.csv)
        WriteYieldCsv(out, report);
    else
        WriteYieldText(out, report, source);
    // The page comes after the table, so when it cannot be written the table is already on `out`,
    // and 2 is returned even if lines were damaged.
    if (o.html) {
        if (const int error = cport::ReplaceFileAtomically(*o.html, YieldHtml(report, source)); error != 0) {
            err << "mac-station report: cannot write " << *o.html << ": " << std::strerror(error) << "\n";
            return 2;
        }
    }
    out.flush();
    return damaged ? 1 : 0;
}
