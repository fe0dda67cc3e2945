/*
 * Turns the arguments of `mac-station` into a TStationOptions and holds the text of `--help`. One
 * pass over the arguments reads an option and whatever value it takes, with two helpers checking
 * numbers and fixed words. Rules that tie options together are tested after that pass, because
 * options may come in any order. Regex, ledger and label-layout errors caught along the way are
 * rethrown as std::invalid_argument, so they reach the caller in the same form as a bad number.
 */
#include "station/StationOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "label/ELabel.h"
#include "label/LabelPlan.h"
#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerAdmin.h"
#include "station/Verifier.h"

namespace {

// Reads the whole text as a decimal number from min to max, both included, or throws with the
// option's name. Callers that narrow the result to int pass a max that fits an int, so the cast
// loses nothing; keep that when adding one. strtol itself skips leading blanks and takes a sign,
// so "+5" reads as 5.
long Number(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    // strtol does not reset errno on success, so an error left by an earlier call would make a
    // good number fail the test below.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text parses as 0 and would pass where min is 0, as for --retries, hence its own test.
    // Overflow shows only in errno: a --count too large for a long comes back as LONG_MAX, which
    // is inside that option's range. A non-null `*end` means trailing text, as in "12x".
    if (text.empty() || errno != 0 || *end != '\0' || v < min || v > max)
        throw std::invalid_argument(option + ": \"" + text + "\" is not a number from " +
                                    std::to_string(min) + " to " + std::to_string(max));
    return v;
}

// Maps a fixed word to its value by exact comparison: "odd" matches, "Odd" throws. Callers spell
// out T because the compiler cannot deduce it from a nested braced list.
template <typename T>
T OneOf(const std::string& option, const std::string& text,
        std::initializer_list<std::pair<const char*, T>> values) {
    // Gathers the words already passed over. If the loop ends without a match it therefore holds
    // the whole list in the order written, e.g. "enter, now, console" for --trigger.
    std::string known;
    for (const auto& [name, value] : values) {
        if (text == name) return value;
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    throw std::invalid_argument(option + ": \"" + text + "\" is not one of " + known);
}

} // namespace

// Walks the arguments once, with `i` moved on by each value taken. A repeated option replaces its
// earlier value, except that --port and --step-timeout collect theirs and --label-set applies to
// one shared layout. A new option needs a branch here, a field in TStationOptions and an entry in
// StationUsage; if it depends on another option, its test belongs after the loop.
TStationOptions ParseStationOptions(const std::vector<std::string>& args) {
    TStationOptions o;
    // Label settings gather here and not in o.label, because --label-set may stand before --label.
    // The two flags remember which kind was seen, and o.label is filled at the end only if a
    // target was given.
    TLabelOptions label;
    bool labelTarget = false, labelSettings = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Bound to the option's own element, so messages still name the option after value() has
        // moved `i` to the next argument.
        const std::string& a = args[i];
        // Takes the next argument and steps over it, so the loop does not read it as an option. It
        // is taken whatever it looks like: `--port --baud` makes "--baud" the path. As the last
        // argument, an option that calls this throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            // Only sets a flag; the rest of the line is still parsed and checked, so `--help
            // --bogus` throws instead of returning with help set.
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--port") {
            std::string path = value();
            if (path.empty()) throw std::invalid_argument("--port: the path is empty");
            // Tested before the push, so the 16th path is taken and the 17th refused. Paths are
            // not compared with one another here; the same one given twice is kept twice.
            if (o.ports.size() == TStationOptions::kMaxPorts)
                throw std::invalid_argument("--port: at most " + std::to_string(TStationOptions::kMaxPorts) +
                                            " ports");
            o.ports.push_back(path);
            // The single-port field keeps the first path, so later --port options extend the list
            // without changing it. Left unset when no --port is given, which lets the stored port
            // stand.
            if (!o.port) o.port = path;
        } else if (a == "--baud") {
            // INT_MAX as the limit keeps the cast to int exact where long is wider.
            o.baud = int(Number(a, value(), 1, INT_MAX));
        } else if (a == "--data-bits") {
            // The enum value is the number of bits less five: 8 becomes 3 and 5 becomes 0. This
            // holds only while TDataBits counts up from five bits at 0, and the range check keeps
            // the cast within its four values.
            o.dataBits = cport::TDataBits(Number(a, value(), 5, 8) - 5);
        } else if (a == "--parity") {
            o.parity = OneOf<cport::TParityBits>(a, value(),
                                                 {{"none", cport::prNone},
                                                  {"odd", cport::prOdd},
                                                  {"even", cport::prEven},
                                                  {"mark", cport::prMark},
                                                  {"space", cport::prSpace}});
        } else if (a == "--stop-bits") {
            // Compared as text because 1.5 is no whole number; "1.50" or "2.0" is therefore
            // refused.
            o.stopBits = OneOf<cport::TStopBits>(
                a, value(),
                {{"1", cport::sbOneStopBit}, {"1.5", cport::sbOne5StopBits}, {"2", cport::sbTwoStopBits}});
        } else if (a == "--flow") {
            o.flow = OneOf<cport::TFlowControl>(
                a, value(),
                {{"none", cport::fcNone}, {"hardware", cport::fcHardware}, {"software", cport::fcSoftware}});
        } else if (a == "--mac-file") {
            o.macFile = value();
            // An empty path is refused here so that it cannot pass for a chosen file; leaving the
            // option out is what selects the default.
            if (o.macFile->empty()) throw std::invalid_argument("--mac-file: the path is empty");
        } else if (a == "--last-address") {
            // An empty value is let through without the MAC check and stored as such. That differs
            // from leaving the option out: the optional is then set and holds "", where otherwise
            // it is unset and the stored address applies.
            const std::string& last = value();
            if (!last.empty() && !ParseMacAddress(last))
                throw std::invalid_argument("--last-address: \"" + last + "\" is not a MAC address");
            // The text is kept as typed; the parse above serves as a check and its result is not
            // stored.
            o.lastAddress = last;
        } else if (a == "--trigger") {
            o.trigger = OneOf<TTrigger>(
                a, value(),
                {{"enter", TTrigger::Enter}, {"now", TTrigger::Now}, {"console", TTrigger::Console}});
            // This trigger takes two arguments, the word and then its pattern: after `--trigger
            // console REGEX`, `i` rests on REGEX. The second bound check is needed because value()
            // only vouched for the word.
            if (o.trigger == TTrigger::Console) {
                if (i + 1 >= args.size()) throw std::invalid_argument("--trigger console needs a REGEX");
                o.consolePattern = args[++i];
                try {
                    // Compiled to find a bad pattern at start and not at the first console line;
                    // the object is dropped and the text kept. The default grammar of std::regex
                    // is ECMAScript, the syntax the help promises, so passing other flags here
                    // would change which patterns are accepted.
                    std::regex check(o.consolePattern);
                } catch (const std::regex_error& e) {
                    throw std::invalid_argument("--trigger console: \"" + o.consolePattern +
                                                "\" is not a regular expression: " + e.what());
                }
            }
        } else if (a == "--count") {
            // The minimum is 1 because a count of 0 in the options means no limit; typing `--count
            // 0` is an error, and leaving the option out is how to run without end.
            o.count = Number(a, value(), 1, LONG_MAX);
        } else if (a == "--timeout") {
            // Milliseconds, with 3600000 making one hour at most; the same ceiling applies to
            // --verify-timeout, --quiet and --step-timeout.
            o.timeoutMs = int(Number(a, value(), 1, 3600000));
        } else if (a == "--retries") {
            // Zero is valid here and equals the default: one try and no repeat. With 2, a board
            // that stays silent gets up to three tries.
            o.retries = int(Number(a, value(), 0, 9));
        } else if (a == "--addresses") {
            // More than one address is refused further down together with `--rework same`; that
            // test waits until both options are known.
            o.addresses = int(Number(a, value(), 1, 8));
        } else if (a == "--ledger") {
            o.ledger = value();
            try {
                // "none" is a word of its own and no connection string, so it skips the check. It
                // is stored like any other value, because an unset optional means the stored
                // ledger and "none" has to override that.
                if (*o.ledger != "none") CheckConnInfo(*o.ledger);
            } catch (const ELedger& e) {
                // Callers expect std::invalid_argument for a bad command line, so the ledger's own
                // exception is turned into one with the option's name in front.
                throw std::invalid_argument("--ledger: " + std::string(e.what()));
            }
        } else if (a == "--range" || a == "--station") {
            // Two options share one branch since their rules are the same. The conditional below
            // yields the chosen member itself, not a copy, which works because both are optionals
            // of the same type.
            const std::string& name = value();
            if (name.empty()) throw std::invalid_argument(a + ": the name is empty");
            (a == "--range" ? o.range : o.station) = name;
        } else if (a == "--verify" || a == "--identify") {
            const std::string& pattern = value();
            // Called for its checks alone: the result is dropped and the pattern's text is stored
            // below. Whatever it throws leaves the parser with the option's name passed in, and
            // nothing is stored.
            CompileConsolePattern(a, pattern);
            (a == "--verify" ? o.verify : o.identify) = pattern;
        } else if (a == "--verify-timeout") {
            o.verifyTimeoutMs = int(Number(a, value(), 1, 3600000));
        } else if (a == "--quiet") {
            // Zero is allowed and is not the same as leaving the option out. An explicit 0 turns
            // the quiet time off even with --verify, where an unset value would mean 2000 ms.
            o.quietMs = int(Number(a, value(), 0, 3600000));
        } else if (a == "--lease") {
            o.lease = int(Number(a, value(), 1, 100000));
        } else if (a == "--dialogue") {
            o.dialogue = value();
            // Whether the name is a built-in dialogue or a file is not looked at here; just the
            // empty name is turned away.
            if (o.dialogue->empty()) throw std::invalid_argument("--dialogue: the name is empty");
        } else if (a == "--step-timeout") {
            const std::string& v = value();
            // Splits at the first "=": "saveenv=60000" gives step "saveenv" and 60000 ms, while a
            // bare "5000" has no step and applies to all of them.
            const size_t eq = v.find('=');
            const std::string step = eq == std::string::npos ? "" : v.substr(0, eq);
            // "=5000" would otherwise come out with an empty step, the very form that stands for
            // every step, and would change all the limits without a word.
            if (eq != std::string::npos && step.empty())
                throw std::invalid_argument("--step-timeout: \"" + v + "\" names no step");
            // Appended in the order given, duplicates included, because the entries are applied in
            // order: `5000` followed by `saveenv=60000` is a general limit and then one exception.
            // Step names are not checked against the dialogue here.
            o.stepTimeouts.emplace_back(
                step, int(Number(a, eq == std::string::npos ? v : v.substr(eq + 1), 1, 3600000)));
        } else if (a == "--label") {
            // Fills the shared label options, so settings given before or after --label end up
            // with the same target.
            SetLabelTarget(label, value());
            labelTarget = true;
        } else if (a == "--label-set") {
            SetLabelSetting(label.layout, value());
            // Set even when the value equals the default, since the test after the loop asks
            // whether the option was given and not whether it changed something.
            labelSettings = true;
        } else if (a == "--label-timeout") {
            // At least 100 ms and at most 600000 ms, ten minutes. It counts as a label setting, so
            // it also needs --label.
            label.timeoutMs = int(Number(a, value(), 100, 600000));
            labelSettings = true;
        } else if (a == "--transcripts") {
            o.transcripts = value();
            // An empty string in this field means no transcripts, so accepting one would quietly
            // switch off what the option asks for.
            if (o.transcripts.empty()) throw std::invalid_argument("--transcripts: the folder is empty");
        } else if (a == "--scan") {
            o.scan = true;
        } else if (a == "--serial-must-match") {
            o.serialMustMatch = true;
        } else if (a == "--rework") {
            // "refuse" is the default spelled out and leaves the field false, so it passes the
            // tests below even without --scan. Given twice, the last one counts.
            o.reworkSame = OneOf<bool>(a, value(), {{"refuse", false}, {"same", true}});
        } else {
            // Reached by stray words too, not just by misspelt options: the parser has no
            // positional arguments, so a value left over after an option lands here.
            throw std::invalid_argument("unknown option \"" + a + "\"");
        }
    }
    // From here on the options are tested against each other, when their order no longer matters.
    // The trigger defaults to Enter, so --scan alone passes, while `--scan --trigger now` is
    // refused whichever comes first.
    if (o.scan && o.trigger != TTrigger::Enter)
        throw std::invalid_argument("--scan: only with --trigger enter (each line is a board's serial)");
    // One test for two options; when both are given without --scan, the message names `--rework
    // same`.
    if ((o.serialMustMatch || o.reworkSame) && !o.scan)
        throw std::invalid_argument(std::string(o.reworkSame ? "--rework same" : "--serial-must-match") +
                                    ": only with --scan");
    // A board back for rework is sent its one earlier address again, never a board of several.
    if (o.reworkSame && o.addresses > 1)
        throw std::invalid_argument("--rework same: only with --addresses 1");
    // An empty pattern stands for no --identify. Past the test above, --scan is already certain
    // whenever --serial-must-match is set.
    if (o.serialMustMatch && o.identify.empty())
        throw std::invalid_argument(
            "--serial-must-match: only with --identify (the identity it is compared with)");
    // Without a target these settings would be lost, as `label` is copied into the result only
    // when --label was seen.
    if (labelSettings && !labelTarget)
        throw std::invalid_argument("--label-set and --label-timeout need --label");
    if (labelTarget) {
        try {
            // The layout is checked as a whole once each setting has been applied, so an
            // unfinished combination in the middle of the command line does no harm. It runs for
            // the default layout as well.
            CheckLabelLayout(label.layout);
        } catch (const ELabel& e) {
            throw std::invalid_argument(std::string("--label-set: ") + e.what());
        }
        // The one place where o.label gets a value. Without --label it stays unset, which a caller
        // can tell apart from labels with default settings.
        o.label = label;
    }
    // Returned only when every test has passed; a throw on the way discards the partly filled
    // options.
    return o;
}

// Builds the help from one fixed text followed by the ledger commands' own. Limits and defaults in
// it, such as 16 ports, 3000 ms or 0 to 9 retries, are written by hand and not taken from the
// parser or TStationOptions, so a change there has to be repeated here.
std::string StationUsage() {
    // A raw literal, so patterns such as (\S+) print as written and line breaks and indentation go
    // out unchanged. It ends at the first closing parenthesis directly followed by a double quote;
    // text added here must not contain that pair.
    return R"(usage: mac-station [--port PATH]... [--baud N] [--data-bits 5-8]
                   [--parity none|odd|even|mark|space] [--stop-bits 1|1.5|2]
                   [--flow none|hardware|software] [--mac-file PATH] [--last-address MAC]
                   [--trigger enter|now|console REGEX] [--count N] [--timeout MS]
                   [--ledger CONNINFO|none] [--range NAME] [--station NAME] [--lease K]
                   [--verify REGEX] [--verify-timeout MS] [--identify REGEX] [--quiet MS]
                   [--label KIND:TARGET [--label-set KEY=VALUE]... [--label-timeout MS]]
                   [--transcripts FOLDER]
                   [--dialogue NAME|FILE [--step-timeout [STEP=]MS]...]
                   [--scan [--serial-must-match] [--rework refuse|same]]
       mac-station find SERIAL|ADDRESS [--mac-file PATH]
       mac-station label ADDRESS [--label KIND:TARGET] [--mac-file PATH] [--label-set ...]
       mac-station label use KIND:TARGET|none [--label-set KEY=VALUE]... [--label-timeout MS]
       mac-station ledger use|init|status|export|find|release ...
       mac-station report [--since T] [--until T] [--by hour|shift|day] [--csv] [--html FILE]
                   [--utc] [--shifts LIST] [--record FILE]...  (report --help: the yield)
       mac-station --help | --version   (each command above answers --help too)

Programs MAC addresses into devices on a serial port without a window: the same exchange
as the window's "MAC입력" ("S" out, the one-byte answer "R" in, then the whole MAC file
out), the same reservation of each address on disk before "S", and the same production
record, mac-record.csv beside the MAC file.

Line settings (each defaults to what the window has stored; with nothing stored, 9600 8-N-1,
no flow control, as the window's first start shows):
  --port PATH         the serial device, e.g. /dev/ttyUSB0. Up to 16 times: one slot per
                      port, numbered from 1 in the order given, each with its own exchange,
                      check, identity, label and reconnect, all drawing from one MAC file
                      (not from a ledger); every other option applies to every slot. One
                      device named twice (also a by-id link and its node) is refused.
  --baud N            bits per second (rates outside the window's list are used as given)
  --data-bits 5-8     --parity none|odd|even|mark|space     --stop-bits 1|1.5|2
  --flow none|hardware|software

Addresses:
  --mac-file PATH     the MAC file (default: mac.txt beside this program). It is locked
                      while the station runs, so a window or another station on the same
                      file is refused.
  --last-address MAC  hand out nothing past MAC (default: the stored "LastAddress", or
                      none). The station never leaves the IEEE block of mac.txt's address
                      (Debian's ieee-data lists them; a 24-bit block where none does), and
                      a last address outside that block is not used.

A shared ledger (PostgreSQL), so that several stations draw from one address range and
none is handed out twice; each option defaults to what "mac-station ledger use" stored,
which the window uses too. With a ledger, the address comes from the ledger and the rest
of the data from the MAC file, which is not advanced:
  --ledger CONNINFO   a libpq connection string, e.g. "host=db1 dbname=line user=station";
                      never with a password (use ~/.pgpass, passfile= or a service file);
                      "none": the MAC file alone
  --range NAME        the address range to draw from
  --station NAME      this station's name in the ledger (default: host name and port)
  --lease K           take K addresses at once (default 1: one reservation per press);
                      the station keeps programming through a server outage until the
                      lease is spent; unused ones go back at a clean end. A journal per
                      station name (in /var/lib/mac-writer, or ~/.local/state/mac-writer)
                      keeps what an outage or a crash must not lose. A conflict with the
                      ledger (a refused outcome, addresses dropped or returned when the
                      journal is compared with it, the station's name released) is a
                      warning and in the record, and the exit status is 1.

Labels: one for each device whose data was sent, with the address as text
("00:11:22:AA:BB:CD"), a Code 128 barcode and a QR code that both hold the twelve
digits, the device's identity (--identify), the station and the date; with --scan the
board's serial too, as a line and in the QR code after the digits and a space. A label that cannot
be printed never stops the line: the exchange's outcome stands, the failure goes to standard
error and, as label-failed, to the record, and "mac-station label ADDRESS" prints it again
(only for an address the record shows as verified, or sent with no check pending, or on a
ledger the ledger shows so), with the station, day and identity the record kept.
  --label png:FOLDER | pdf:FOLDER     a file per device, FOLDER/001122AABBCD.png (or .pdf)
  --label cups:QUEUE                  a print queue of the desktop's printing (CUPS)
  --label zpl:HOST[:PORT]             raw ZPL to a label printer's port (9100 when left out)
  --label zpl:/PATH                   raw ZPL to a device file, e.g. zpl:/dev/usb/lp0
  --label-set KEY=VALUE               the layout (repeatable), defaults in brackets:
                      size=WxH in mm [50x25], dpi [203], margin [1.5], address-height [3],
                      text-height [2.2], bar-height [7] (mm), bar-module [2], qr-module [3]
                      (dots per module), font [Liberation Sans], separator [:],
                      id-prefix ["ID "], serial-prefix ["SN "], station-prefix [""],
                      date-format [%Y-%m-%d]
  --label-timeout MS  the longest one label may take (default 5000); a printer that is
                      absent, refuses or stalls costs that label, and no more
  "mac-station label use KIND:TARGET [--label-set ...]" stores the labels for this user:
  the window prints them too, and a station without --label uses them ("none": no labels).

Transcripts: each device's console from the trigger to the end of its check, one pair of
files per exchange in FOLDER, TIME_ADDRESS[_SERIAL].log with the bytes as received and .txt
with the plain text (no escape sequences), at most 1 MiB each; the record's detail names
them (transcript=FILE, or transcript=missing with the reason). A file that cannot be
written is a warning and the line goes on.
  --transcripts FOLDER  a folder that is missing or not writable is refused at start

When to program (default: enter):
  --trigger now       one exchange at once on every slot, then exit (--count is ignored)
  --trigger enter     one exchange per line on standard input (a foot switch, a scanner);
                      a line that arrives during an exchange, or while the port is away
                      (unplugged), is ignored and reported. With several ports a line is
                      "[SLOT] [TEXT]": SLOT is a slot's number or its port as given, an empty
                      line programs every slot that is idle and connected, and a line for an
                      unknown or busy slot is refused with nothing sent (TEXT is ignored;
                      with --scan it is the board's serial, see below)
  --trigger console REGEX
                      one exchange each time a line the device prints matches REGEX (each
                      slot on its own console)
                      (ECMAScript syntax, searched in the line without its escape
                      sequences), e.g. --trigger console 'U-Boot 20[0-9]{2}'
  --count N           end after N exchanges of all slots together (default: until standard input ends for
                      enter, or until interrupted)
  --timeout MS        wait this long for "R" (default 3000); no answer gives the address
                      back, records no-answer, and a later "R" is ignored
  --addresses N       each board takes N consecutive addresses (1 to 8, default 1) from
                      the next free one; the data carries the first, every one is in the
                      record (addresses=N on the first, board=FIRST on the others) and the
                      JSON line ("addresses"); fewer than N left in the block: nothing is
                      sent, "Give me a MAC address" and what is left are said; from
                      mac.txt alone (refused with a ledger)
  --retries N         try a no-answer again on the same address up to N times (0 to 9,
                      default 0): each try is recorded (reserved, then no-answer with
                      try=K), the input is emptied before each new "S", and the JSON line
                      says "tries"; a short, failed or already-set send is never tried again
  --quiet MS          with --trigger console: after a device, a matching line starts the
                      next exchange only once the line was quiet this long (default 2000
                      with --verify, else 0), so a device's own banner after programming
                      does not start a second one

Scanned serials (a barcode scanner types the board's serial, then Enter):
  --scan              with --trigger enter: each line is the board's serial (with several
                      ports "SLOT SERIAL"; a serial alone goes to the lowest idle,
                      connected slot, so a serial that is also a slot's name needs its
                      slot). A serial is 1-64 printable ASCII characters without spaces;
                      an empty or other line, or one during an exchange, programs nothing
                      and says why (exit 1). The serial goes into the record (serial=...),
                      the JSON line ("serial"), the label (text and QR code) and the
                      transcript's name. A serial the
                      record (or, with a ledger, any station's hand-out) already binds to an
                      address is said at once and refused with nothing sent (exit 1): the
                      board is back for rework
  --rework same       such a board gets its own earlier address again, only when the record
                      shows that address given to that serial alone (recorded with
                      rework=same); never a second address. Not with a ledger
  --serial-must-match with --identify: the check fails (unverified, with the identity and
                      the serial named) when the console reports no identity or another one
  "mac-station find SERIAL|ADDRESS" lists what the record holds of a serial or an address.

A board whose console takes commands (a bootloader) instead of the exchange above:
  --dialogue NAME|FILE
                      the steps to take with it: "designed" (the exchange above, the
                      default), "u-boot" (stop autoboot, printenv ethaddr, setenv ethaddr,
                      saveenv, reset, read it back), or a file of steps (see the README).
                      A file that cannot be used stops the start with its file and line,
                      before anything is sent. A board that holds an address already gives
                      the reserved one back (outcome already-set), unless it is one this
                      station burnt with its outcome unknown: that one is the board's own
                      (outcome confirmed, verified, recorded and labelled)
  --step-timeout [STEP=]MS
                      every wait of the step named (of all steps without STEP=) takes at
                      most MS, e.g. --step-timeout saveenv=60000 (repeatable, in order)

What the device's console says (ECMAScript patterns with exactly one capture group,
searched in its lines without escape sequences; lines are cut at 4096 bytes):
  --verify REGEX      after the data went out, the line reporting the address the device
                      stored, e.g. --verify 'ethaddr=(\S+)'. The capture is read as a MAC
                      address (12 hex digits, or groups separated by ":", "-" or ".").
                      The record gets a line after "sent": verified (the address sent),
                      mismatch (another one: when it is of mac.txt's range, that address is
                      recorded as in a device too) or unverified (no report in time, a
                      capture that is no address, a trigger or a stop before the report);
                      a check a crash cut short is settled as unverified at the next start.
                      No address is reused either way.
  --verify-timeout MS wait this long for the report (default 10000)
  --identify REGEX    the device's own identity (serial number, chip id), seen before "S"
                      or while the check runs, e.g. --identify 'Serial: (\w+)'

Output:
  standard output     one JSON object per exchange, on one line:
                      {"address":"001122AABBCC","outcome":"sent","sent":19,"total":19,
                       "s_to_r_ms":12.345,"r_to_end_ms":1.234,"slot":1,"port":"/dev/ttyUSB0"}
                      outcome: sent, short, failed, no-answer or given-back; with a
                      dialogue also already-set or confirmed, and "step" names the step
                      that failed ("step":"saveenv"); the times are null when no "R" came. With --verify or --identify the line
                      comes once the check ended and adds "verified" (true, false, or null
                      without --verify or when nothing was sent), "reported" and "device"
                      (strings, or null when there is none). With labels on it waits for
                      the device's label (within --label-timeout) and adds "label":
                      "printed", "failed: REASON", or null when the device gets none;
                      "slot" (from 1) and "port" (the device path, as the record's port
                      column) come last
  standard error      progress and errors, for people

Exit status:
  0  every exchange sent its data
  1  an exchange failed (short, failed, no answer, given back, already set), a device was not verified
     (mismatch, unverified), or SIGINT/SIGTERM came during an exchange or a check (a send
     in progress ends at once and is recorded short with the bytes that left; an address
     awaiting "R" is given back)
  2  bad arguments, a bad or busy MAC file or record, a port that cannot be opened
  3  the addresses are used up ("Give me a MAC address")

)" + std::string(LedgerCommandUsage());
}
