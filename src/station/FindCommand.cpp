/*
 * Searches the production record in one pass, printing matching lines as they are read while a
 * TSerialBinding gathers the whole record's bindings for the summary on `err`. The text is tried
 * both as an address and as a serial, and a line matching either way is printed once. The exit
 * status depends on matched lines and read errors, not on the summary.
 */
#include "station/FindCommand.h"

#include <cstring>
#include <map>

#include "ledger/LedgerAddress.h"
#include "station/BoardSerial.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/RecordReader.h"
#include "station/SerialBinding.h"

std::string FindUsage() {
    return "usage: mac-station find SERIAL|ADDRESS [--mac-file PATH]\n"
           "\n"
           "Lists what the production record beside the MAC file holds of a board's serial (every\n"
           "line of each hand-out whose reserved line names it) or of an address (every line of it),\n"
           "both ways at once, as CSV lines with the record's header; standard error says which\n"
           "addresses the serial is bound to and which serials an address was given to.\n"
           "Exit status 0 found, 1 nothing found, 2 bad arguments or a record that cannot be read.\n"
           "The shared ledger has its own: mac-station ledger find.\n";
}

int RunFindCommand(const std::vector<std::string>& args, const std::string& programFolder, std::ostream& out,
                   std::ostream& err) {
    std::string text, macFile = programFolder + TMacFile::kFileName;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            out << FindUsage();
            return 0;
        }
        // A `--mac-file` with no word after it falls through to the last branch and is refused
        // with status 2, as is a second search text.
        if (args[i] == "--mac-file" && i + 1 < args.size()) {
            macFile = args[++i];
        } else if (text.empty() && args[i].rfind("--", 0) != 0) {
            text = args[i];
        } else {
            err << "mac-station: find: unexpected \"" << args[i] << "\"\n" << FindUsage();
            return 2;
        }
    }
    if (text.empty()) {
        err << "mac-station: find needs a SERIAL or an ADDRESS\n" << FindUsage();
        return 2;
    }
    const std::optional<uint64_t> value = ParseMacAddress(text);
    // Lines are compared with these digits, not with the text as typed.
    const std::string address = value ? MacAddressDigits(*value) : "";
    const bool serial = !BoardSerialProblem(text);
    if (!value && !serial) {
        err << "mac-station: find: \"" << text
            << "\" is neither a serial nor an address: " << *BoardSerialProblem(text) << "\n";
        return 2;
    }
    const size_t slash = macFile.rfind('/');
    // The MAC file itself is not opened; only its folder counts. "/data/mac.txt" gives the record
    // in "/data/", a bare "mac.txt" the one in the current folder.
    const std::string path = (slash == std::string::npos ? std::string() : macFile.substr(0, slash + 1)) +
                             TProductionRecord::kFileName;

    TSerialBinding binding;
    std::map<std::string, bool, std::less<>> ofSerial; // address -> its hand-out now is the serial's
    bool any = false;
    TRecordReader reader;
    const int error = reader.Read(
        path,
        [&](const TRecordFields& f) {
            // Takes every line, before the filter below, because a binding may depend on lines
            // that are not printed.
            binding.Take(f.address, f.event, f.detail);
            bool match = !address.empty() && f.address == address;
            if (serial) {
                // A reserved line decides whose the address is until its next reserved line. If X
                // is reserved for the wanted serial, X's lines match from this one on; once X is
                // reserved for another board, they stop. The map must change before the test
                // below, so that the reserved line itself is judged by its new owner.
                if (f.event == "reserved") {
                    const bool mine = DetailField(f.detail, "serial") == text;
                    if (mine)
                        ofSerial[std::string(f.address)] = true;
                    else
                        ofSerial.erase(std::string(f.address));
                }
                match = match || ofSerial.count(f.address) > 0;
            }
            if (!match) return;
            // The header waits for the first match, so a search that finds nothing leaves `out`
            // empty.
            if (!any) out << TProductionRecord::kHeader << "\n";
            any = true;
            // strtoull needs terminated text, hence the string copies; a field without leading
            // digits becomes 0.
            TRecordLine line{std::string(f.time),
                             {std::string(f.station), std::string(f.port)},
                             std::string(f.address),
                             std::string(f.event),
                             std::strtoull(std::string(f.sent).c_str(), nullptr, 10),
                             std::strtoull(std::string(f.total).c_str(), nullptr, 10),
                             std::string(f.detail)};
            out << RecordLineText(line) << "\n";
        },
        [&](size_t number, const std::string& why) {
            // A line reported here does not end the search or change the exit status.
            err << "mac-station: find: " << path << ":" << number << ": " << why << "\n";
        });
    // Matches found before the read failed have already gone to `out`; the status is 2 all the
    // same.
    if (error != 0) {
        err << "mac-station: find: cannot read " << path << ": " << std::strerror(error) << "\n";
        return 2;
    }
    if (serial)
        for (const std::string& a : binding.Addresses(text))
            err << "mac-station: the serial " << text << " is bound to " << AddressText(a) << "\n";
    // A text valid both ways gets both summaries. Hand-outs that named no serial are left out
    // here.
    if (!address.empty())
        for (const std::string& s : binding.Serials(address))
            if (!s.empty())
                err << "mac-station: " << AddressText(address) << " was given to the serial " << s << "\n";
    if (!any) err << "mac-station: the record " << path << " has nothing of \"" << text << "\"\n";
    return any ? 0 : 1;
}
