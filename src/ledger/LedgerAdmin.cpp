/*
 * Runs one ledger command from the words of a command line and reports through two streams and an
 * exit status. RunLedgerCommand parses the words into a TArgs, answers version and help requests
 * before it loads any settings, and passes "use" to Use, the one place here that stores settings.
 * The other commands work on a loaded copy of the settings with the command line's overrides laid
 * over it, open one TLedger and go through Run, a chain of tests on the first word. Faults travel
 * up as exceptions to RunLedgerCommand, which turns them into a message and a status.
 */
#include "ledger/LedgerAdmin.h"

#include <iomanip>
#include <ostream>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "ledger/LedgerSettings.h"
#include "ledger/PrintableText.h"
#include "ledger/RangeCheck.h"
#include "platform/IeeeBlock.h"
#include "platform/ProgramVersion.h"

// Kept by hand beside Parse and Run, so a new option or command has to be added here as well. The
// text ends with a newline and callers print it as it is: on out when help was asked for, on err
// when the command is missing or unknown.
const char* LedgerCommandUsage() {
    return R"(mac-station ledger COMMAND [--ledger CONNINFO]
  help, --help     this text
  use CONNINFO --range NAME [--station NAME] [--lease K] [--connect-timeout MS] [--statement-timeout MS]
        store the ledger for this user (the window uses it too); CONNINFO is a libpq
        connection string without a password (use ~/.pgpass, passfile= or a service file);
        "use none" goes back to mac.txt alone
  init [RANGE FIRST LAST]
        create or upgrade the ledger's tables; with a range, create it (FIRST and LAST share
        their upper six digits, e.g. 001122000000 001122FFFFFF)
  status [RANGE]   what is used and what is left, per range and per station
  export [RANGE]   every address handed out, as CSV (with the device's check and identity)
  find ADDRESS|DEVICE|SERIAL
        which station, port and time an address went to, what its device reported and
        the board's scanned serial; or every hand-out whose device had that identity or
        whose board that serial (--device TEXT when it reads like an address)
  admit ROLE STATION... | admit ROLE '*'
        lets the database role ROLE act as these stations (or as every station): it may
        then only call the ledger's functions, for those names; run as the ledger's owner
  failover-gap [N|default]
        how many addresses past the last one reported every range moves when the ledger
        notices that its server went back in time (a standby promoted after commits it
        never got); by default twice the hand-outs of the busiest minute of the last
        hour, at least 100
  release STATION
        for a station that is gone for good, or frozen: frees its name, and every address
        it holds (its lease included) becomes failed ("released; may be in a device"),
        never handed out again, since its journal may still hold them. Unused addresses
        come back only through the station itself: a clean end, or its next start, which
        proves from its journal what it never used. So start the station once if it can
        run; release only what cannot.
)";
}

namespace {

// words[0] is the command and the rest are its arguments; options have fields of their own. An
// empty string or a 0 means that the option was not given, which works for the numbers because
// ParseNumber refuses 0.
struct TArgs {
    std::vector<std::string> words;
    bool help = false, version = false;
    std::string ledger, range, station, device;
    int lease = 0, connectMs = 0, statementMs = 0;
};

// Takes a whole positive int or nothing. std::stoi stops at the first character it cannot use, so
// the count of used characters must equal the length: "12x" uses 2 of 3 and is refused. After a
// false result, value may have been overwritten and must not be used.
bool ParseNumber(const std::string& text, int& value) {
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value > 0;
    } catch (...) {
        // std::stoi throws both for text without a number and for one too large for an int; either
        // is simply not a number here.
        return false;
    }
}

// Options may stand anywhere after the command; everything else is a word.
bool Parse(const std::vector<std::string>& args, TArgs& a, std::ostream& err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        // These take no value, so they are handled before the test for a following word; otherwise
        // a closing --help would be told that it needs a value.
        if (w == "--help" || w == "-h" || w == "--version") {
            (w == "--version" ? a.version : a.help) = true;
            continue;
        }
        // Two leading dashes make an option. The station argument "*" or a word such as "-5"
        // therefore passes as a plain word.
        if (w.rfind("--", 0) != 0) {
            a.words.push_back(w);
            continue;
        }
        if (i + 1 >= args.size()) {
            err << "ledger: " << w << " needs a value\n";
            return false;
        }
        // The next word is the value whatever it looks like, and ++i keeps the loop from reading
        // it again. When an option is repeated, the later value wins.
        const std::string& v = args[++i];
        if (w == "--ledger")
            a.ledger = v;
        else if (w == "--range")
            a.range = v;
        else if (w == "--station")
            a.station = v;
        else if (w == "--device")
            a.device = v;
        else if (w == "--lease" || w == "--connect-timeout" || w == "--statement-timeout") {
            // Picks the field once, so the three numeric options share one check and one message.
            int& target = w == "--lease" ? a.lease : w == "--connect-timeout" ? a.connectMs : a.statementMs;
            if (!ParseNumber(v, target)) {
                err << "ledger: " << w << " needs a positive number, not \"" << v << "\"\n";
                return false;
            }
        } else {
            err << "ledger: unknown option " << w << "\n";
            return false;
        }
    }
    return true;
}

// Writes no line end, since status puts a range's or a station's heading in front and closes the
// line itself.
void PrintCounts(std::ostream& out, const TLedgerCounts& c) {
    out << "sent " << c.sent << ", short " << c.shortSent << ", failed " << c.failed << ", reserved "
        << c.reserved << ", leased " << c.leased << ", returned " << c.returned << ", verified " << c.verified
        << ", mismatch " << c.mismatch << ", unverified " << c.unverified;
}

// One hand-out on one line, with the parts that are empty left out. Names and the texts a device
// reported go through PrintableText before they reach the terminal.
void PrintRow(std::ostream& out, const TLedgerRow& r) {
    out << MacAddressDigits(r.address) << " " << r.state << " station " << PrintableText(r.station)
        << " port " << PrintableText(r.port) << " taken " << r.takenAt
        << (r.outcomeAt.empty() ? "" : " outcome " + r.outcomeAt);
    // A byte count without a known total is shown against 0, so 40 bytes sent read "sent 40/0".
    if (r.sent) out << " sent " << *r.sent << "/" << (r.total ? *r.total : 0);
    if (!r.detail.empty()) out << " (" << PrintableText(r.detail) << ")";
    if (!r.checked.empty())
        out << " " << r.checked << (r.reported.empty() ? "" : " reported " + PrintableText(r.reported))
            << " checked " << r.checkedAt;
    if (!r.device.empty()) out << " device " << PrintableText(r.device);
    if (!r.serial.empty()) out << " serial " << PrintableText(r.serial);
    out << "\n";
}

// Hex digits in groups, but not an address: a mistyped address rather than an identity.
bool LikeAnAddress(const std::string& text) {
    // A separator is required besides hex digits: "00:11:22:aa:bb" counts as a mistyped address,
    // while "DEADBEEF" has no separator and is looked up as an identity.
    return text.find_first_of(":-.") != std::string::npos &&
           text.find_first_not_of("0123456789abcdefABCDEF:-.") == std::string::npos;
}

// Every hand-out of a device's identity; whether there was one.
bool PrintDevice(TLedger& ledger, const std::string& device, std::ostream& out) {
    std::vector<TLedgerRow> rows = ledger.FindDevice(device);
    for (const TLedgerRow& r : rows)
        PrintRow(out, r);
    // Nothing is printed when there are no rows; the caller decides whether that is an error or a
    // reason to say something else.
    return !rows.empty();
}

int Use(const TArgs& a, std::ostream& out, std::ostream& err) {
    TLedgerSettings s = LoadLedgerSettings();
    if (a.words.size() != 2) throw ELedger(TLedgerFault::lfConfig, "use needs one connection string");
    if (a.words[1] == "none") {
        // The connection string alone is cleared. Range, station, lease and timeouts stay stored
        // and apply again when a ledger is next set.
        s.conninfo.clear();
        StoreLedgerSettings(s);
        out << "No ledger: addresses come from mac.txt\n";
        return 0;
    }
    s.conninfo = a.words[1];
    // Options that were not given leave the stored values as they are, so a second "use" may
    // change the connection string and keep the range and station.
    if (!a.range.empty()) s.range = a.range;
    if (!a.station.empty()) s.station = a.station;
    if (a.lease) s.lease = a.lease;
    if (a.connectMs) s.timeouts.connectMs = a.connectMs;
    if (a.statementMs) s.timeouts.statementMs = a.statementMs;
    // The merged settings are checked before the connection is tried, since a stored value and a
    // new one may have come together here for the first time.
    s.Check();
    // A range the ledger does not have is refused now rather than at a station's first press. A
    // ledger that cannot be asked (not reachable, no tables yet) does not stop the setting: a
    // station checks again at its start.
    try {
        TLedger ledger(s.conninfo, s.timeouts);
        CheckLedgerRange(ledger, s.range);
    } catch (const ELedger& e) {
        // A configuration fault leaves by this throw before StoreLedgerSettings is reached, so the
        // earlier settings stay in force. Other ledger faults become a warning and the settings
        // are stored.
        if (e.Fault() == TLedgerFault::lfConfig) throw;
        err << "ledger: the range " << s.range << " could not be checked (" << e.what()
            << "); a station checks it when it starts\n";
    }
    StoreLedgerSettings(s);
    out << "Ledger " << DescribeConnInfo(s.conninfo) << ", range " << s.range << ", station "
        << (s.station.empty() ? "host name and port" : s.station) << ", lease " << s.lease << "\n";
    return 0;
}

// A range lies in one IEEE block and holds no multicast address, or it is refused before
// the ledger is touched.
void CheckRangeBlock(const std::string& firstText, const std::string& lastText) {
    // Both texts are turned into the same twelve upper-case digits, so the comparisons below do
    // not depend on how the operator typed them.
    auto first = ParseMacAddress(firstText), last = ParseMacAddress(lastText);
    if (!first || !last) return; // said below
    const std::string from = MacAddressDigits(*first), to = MacAddressDigits(*last);
    // Testing FIRST is enough: the multicast bit sits in the first byte, and FIRST and LAST must
    // share their upper six digits, the first byte among them.
    if (IsMulticastAddress(from))
        throw ELedger(TLedgerFault::lfConfig,
                      "FIRST " + from +
                          " is a multicast address (bit 0 of its first byte is set); a device's "
                          "own address must not be one");
    // The block is looked up from FIRST, and LAST must lie in it too. A pair such as 001122000000
    // and 001123FFFFFF differs within the first six digits, so the next test passes over it.
    const TIeeeBlock block = FindIeeeBlock(from);
    if (from.compare(0, 6, to, 0, 6) == 0 && !block.Contains(to)) // across upper halves: said below
        throw ELedger(TLedgerFault::lfConfig, "the range " + from + " to " + to +
                                                  " crosses the edge of the block of " + from + ": " +
                                                  IeeeBlockText(block) + "; a range lies in one block");
}

// Returns the exit status for outcomes decided here and throws ELedger for wrong arguments, which
// RunLedgerCommand turns into status 2.
int Run(TLedger& ledger, const TArgs& a, std::ostream& out, std::ostream& err) {
    const std::string& command = a.words[0];
    // Gives an empty string for a word that is not there, so the branches can test optional
    // arguments without checking bounds.
    auto arg = [&](size_t i) { return i < a.words.size() ? a.words[i] : std::string(); };
    if (command == "init") {
        // The count includes the command itself: 1 is a plain init, 4 is init with RANGE, FIRST
        // and LAST.
        if (a.words.size() != 1 && a.words.size() != 4)
            throw ELedger(TLedgerFault::lfConfig, "init takes no range or all of RANGE FIRST LAST");
        if (a.words.size() == 4) CheckRangeBlock(arg(2), arg(3));
        // Prepare returns the schema version it found, 0 if there was none, and the number of
        // schema steps is the version it leads to. With 5 steps and a result of 3, the line reads
        // "version 3 upgraded to 5".
        const int before = ledger.Prepare(), now = int(LedgerSchemaSteps().size());
        out << "Ledger " << ledger.Description() << ": schema "
            << (!before         ? "created (version " + std::to_string(now) + ")"
                : before == now ? "version " + std::to_string(now) + ", up to date"
                                : "version " + std::to_string(before) + " upgraded to " + std::to_string(now))
            << "\n";
        if (a.words.size() == 4) {
            auto first = ParseMacAddress(arg(2)), last = ParseMacAddress(arg(3));
            if (!first || !last)
                throw ELedger(TLedgerFault::lfConfig, "FIRST and LAST must be MAC addresses");
            // Comes after Prepare, because on a new ledger the tables do not exist before it.
            ledger.CreateRange(arg(1), *first, *last);
            out << "Range " << arg(1) << ": " << MacAddressDigits(*first) << " to " << MacAddressDigits(*last)
                << "\n";
        }
        return 0;
    }
    if (command == "status") {
        for (const TRangeStatus& r : ledger.Ranges()) {
            // Without a RANGE argument the first test fails and no range is skipped.
            if (!arg(1).empty() && r.name != arg(1)) continue;
            out << "range " << PrintableText(r.name) << " " << MacAddressDigits(r.first) << "-"
                << MacAddressDigits(r.last) << ": left " << r.Left() << " (never used " << r.fresh << "), ";
            PrintCounts(out, r.counts);
            out << "\n";
            for (const TStationStatus& s : ledger.Stations(r.name)) {
                out << "  station " << PrintableText(s.station) << ": ";
                PrintCounts(out, s.counts);
                out << "\n";
            }
        }
        // Failovers concern the ledger as a whole, so they are listed even when the output was
        // narrowed to one range.
        for (const TLedgerFailover& f : ledger.Failovers())
            out << "failover " << f.at << ": " << PrintableText(f.reason) << "; noticed by station "
                << PrintableText(f.station) << ", timeline " << f.fromTimeline << " -> " << f.toTimeline
                << "; ranges moved past the reported addresses and a gap of " << f.gap << ", " << f.burnt
                << " addresses burnt\n";
        return 0;
    }
    if (command == "failover-gap") {
        if (a.words.size() > 2)
            throw ELedger(TLedgerFault::lfConfig, "failover-gap takes one number or default");
        if (a.words.size() == 2) {
            int gap = 0;
            // An empty optional removes the fixed gap and brings back the computed one.
            if (arg(1) == "default")
                ledger.SetFailoverGap(std::nullopt);
            else if (ParseNumber(arg(1), gap))
                ledger.SetFailoverGap(gap);
            else
                throw ELedger(TLedgerFault::lfConfig, "failover-gap needs a positive number or default");
        }
        // Read back from the ledger after a change, so the command prints the value in force
        // whether or not it has just set one.
        std::optional<long long> gap = ledger.FailoverGap();
        out << "Failover gap: "
            << (gap ? std::to_string(*gap) + " addresses"
                    : std::string("twice the busiest minute of the last hour, at least 100"))
            << "\n";
        return 0;
    }
    if (command == "export") {
        ledger.ExportCsv(out, arg(1));
        return 0;
    }
    if (command == "find") {
        // Decides between identity and address. --device forces an identity; otherwise a word is
        // one if it neither parses as an address nor looks like a mistyped one. "00:11:22:aa:bb"
        // thus falls through to the address branch and gets its error message instead of a vain
        // device search.
        if (!a.device.empty() || (!arg(1).empty() && !ParseMacAddress(arg(1)) && !LikeAnAddress(arg(1)))) {
            const std::string device = a.device.empty() ? arg(1) : a.device;
            // With --device nothing may follow "find", so one word is allowed; without it the
            // identity is the second word.
            if (a.words.size() > (a.device.empty() ? 2u : 1u))
                throw ELedger(TLedgerFault::lfConfig, "find takes one address or one device");
            if (PrintDevice(ledger, device, out)) return 0;
            err << "No hand-out has a device " << PrintableText(device) << " nor a board with that serial\n";
            return 1;
        }
        auto address = ParseMacAddress(arg(1));
        if (!address)
            throw ELedger(TLedgerFault::lfConfig,
                          "find needs a MAC address, or a device's identity (--device DEVICE)");
        TFindResult f = ledger.Find(*address);
        // A row in the ledger settles it. Without one, the same text is tried as an identity
        // before the address is reported as never handed out.
        if (!f.row) {
            // An identity may read like an address (a chip id of twelve hex digits).
            if (PrintDevice(ledger, arg(1), out)) return 0;
            err << MacAddressDigits(*address) << " was never handed out"
                << (f.range.empty() ? " and lies in no range" : " (range " + PrintableText(f.range) + ")")
                << "\n";
            return 1;
        }
        PrintRow(out, *f.row);
        return 0;
    }
    if (command == "release") {
        // Release marks addresses failed for good, so an absent name or a surplus word, such as a
        // range, is refused before the ledger is asked.
        if (arg(1).empty()) throw ELedger(TLedgerFault::lfConfig, "release needs the station's name");
        if (a.words.size() > 2)
            throw ELedger(TLedgerFault::lfConfig,
                          "release takes only the station's name: a station's name is "
                          "held for all ranges at once");
        TReleaseResult r = ledger.Release(arg(1));
        out << "Station " << PrintableText(arg(1)) << ": " << r.failed
            << " addresses it held marked failed (released; may be in a device); the name "
            << (r.held ? "is free now" : "was not held") << "\n";
        return 0;
    }
    if (command == "admit") {
        if (a.words.size() < 3) throw ELedger(TLedgerFault::lfConfig, "admit needs a role and its stations");
        // Words 0 and 1 are the command and the role; the rest are station names, passed on as
        // typed, "*" included.
        std::vector<std::string> stations(a.words.begin() + 2, a.words.end());
        ledger.Admit(arg(1), stations);
        out << "Role " << PrintableText(arg(1)) << " may act as station";
        for (const std::string& st : stations)
            out << " " << (st == "*" ? std::string("(every station)") : PrintableText(st));
        out << "\n";
        return 0;
    }
    // Reached after the connection was set up, because Run is called with an open TLedger.
    err << "ledger: unknown command " << command << "\n" << LedgerCommandUsage();
    return 2;
}

} // namespace

// Turns whatever happens below into an exit status; ELedger and other standard exceptions end here
// as one line on err.
int RunLedgerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    TArgs a;
    if (!Parse(args, a, err)) return 2;
    // Comes before the tests on the words, so --version needs no command and wins when --help is
    // given too.
    if (a.version) {
        out << cport::VersionLine("mac-station");
        return 0;
    }
    if (a.help || (!a.words.empty() && a.words[0] == "help")) {
        out << LedgerCommandUsage();
        return 0;
    }
    if (a.words.empty()) {
        err << LedgerCommandUsage();
        return 2;
    }
    try {
        // Handled before the settings are loaded and the connection string is required, since this
        // command is how one gets stored in the first place.
        if (a.words[0] == "use") return Use(a, out, err);
        TLedgerSettings s = LoadLedgerSettings();
        // The overrides change this copy and are not stored; they hold for a single command.
        if (!a.ledger.empty()) s.conninfo = a.ledger;
        if (a.connectMs) s.timeouts.connectMs = a.connectMs;
        if (a.statementMs) s.timeouts.statementMs = a.statementMs;
        if (s.conninfo.empty()) {
            err << "ledger: no ledger is set; give --ledger CONNINFO or store one with \"ledger use\"\n";
            return 2;
        }
        TLedger ledger(s.conninfo, s.timeouts);
        // The inner try covers Run alone. A refusal while connecting goes straight to the outer
        // handler, where the hint about the ledger's owner would not fit.
        try {
            return Run(ledger, a, out, err);
        } catch (const ELedger& e) {
            // A station's role has no table rights: say who may, not only what was refused.
            if (e.SqlState() != "42501" && e.SqlState() != "LD002") throw;
            // 42501 is PostgreSQL's code for insufficient privilege; LD002 gets the same answer.
            // Other SQL states were rethrown above and reach the outer handler.
            err << "ledger: " << a.words[0] << " needs the ledger's owner (connect as the role that ran "
                << "`ledger init`); this role may only act as its stations: " << e.what() << "\n";
            return 1;
        }
    } catch (const ELedger& e) {
        err << "ledger: " << e.what() << "\n";
        // A configuration fault counts as bad arguments and gives 2; a ledger that failed gives 1,
        // so scripts can tell the two apart.
        return e.Fault() == TLedgerFault::lfConfig ? 2 : 1;
    } catch (const std::exception& e) {
        err << "ledger: " << e.what() << "\n";
        return 1;
    }
}
