#include <windows.h>

#include "platform/HostName.h"
#include "platform/Win32Text.h"

namespace cport {

// The DNS host name, as gethostname gives it on Linux (without Winsock to start first); the
// fallback is the one the Linux file has.
std::string HostName() {
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
    return Utf8FromWide(name, size);
}

} // namespace cport
