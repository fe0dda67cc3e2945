#pragma once
// The terminal's stored options, in the registry key named after the terminal below a
// settings path, as a port keeps its settings in the key named after the port. Only
// what an operator chooses in the window is stored: FullVT100.
#include <string>

namespace cport {

class TCustomComTerminal;

// Writes the options to <path>\<terminal's name>. Raises EComPort when the store fails.
void SaveTerminalOptions(const TCustomComTerminal& terminal, const std::string& path);
// Reads them back; an option not stored keeps its value. Raises EComPort on a damaged store.
void RestoreTerminalOptions(TCustomComTerminal& terminal, const std::string& path);

} // namespace cport
