#pragma once
// Where the program keeps its settings, for the window, mac-station, the ledger and labels
// alike: below one registry path, the port's key is named after the port component
// ("ComPort", with the terminal's options beside it) and the program's own key holds the
// rest (the ledger, labels, the device check). One place, so that every reader and writer
// opens the same key, and tests write it through these constants.
#include <string>

namespace cport {

class TRegistry;

inline constexpr const char* kSettingsPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";
inline constexpr const char* kPortKey = "ComPort";
inline constexpr const char* kProgramKey = "MacWriter";

// Opens the program's own key (created when written). Raises EComPort "Registry error" on a
// damaged store.
void OpenProgramSettings(TRegistry& registry);

// A value of the open key, or `otherwise` when none is stored.
std::string ReadSetting(TRegistry& registry, const char* name, const std::string& otherwise);
int ReadSetting(TRegistry& registry, const char* name, int otherwise);

} // namespace cport
