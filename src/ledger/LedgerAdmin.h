#pragma once
// `mac-station ledger use|init|status|export|find|release`: the operator's side of the
// ledger. Prints results on `out`, messages on `err`. Returns the exit status: 0 done,
// 1 the ledger failed or an address was not found, 2 bad arguments.
#include <iosfwd>
#include <string>
#include <vector>

// `args` are the words after "ledger".
int RunLedgerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The subcommand's usage text (part of mac-station --help).
const char* LedgerCommandUsage();
