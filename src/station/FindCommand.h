#pragma once
// mac-station find TEXT: what the production record holds of a board's serial or of an
// address, both ways at once (a serial may look like an address): every line of a hand-out
// whose "reserved" line names the serial, and every line of the address. The lines go to
// standard output as the record has them, header first; the serials bound to an address and
// the addresses bound to a serial (SerialBinding.h) to `err`. Exit status 0 found, 1 nothing
// found, 2 bad arguments or a record that cannot be read.
#include <ostream>
#include <string>
#include <vector>

// `args` are the words after "find"; `programFolder` holds the default mac.txt.
int RunFindCommand(const std::vector<std::string>& args, const std::string& programFolder, std::ostream& out,
                   std::ostream& err);

std::string FindUsage();
