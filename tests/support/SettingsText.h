#pragma once
// The section headers of the program's settings file, made from the program's own
// constants, for tests that write the file as a person or a script would.
#include <string>

#include "port/ProgramSettings.h"

namespace cport::test {

// "[HKEY_LOCAL_MACHINE\Software\...\ComPort]": the port's settings.
inline std::string PortSection() {
    return "[" + std::string(kSettingsPath) + "\\" + kPortKey + "]";
}
// The program's own key: ledger, labels, the device check.
inline std::string ProgramSection() {
    return "[" + std::string(kSettingsPath) + "\\" + kProgramKey + "]";
}

} // namespace cport::test
