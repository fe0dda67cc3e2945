// ProcessIdentity.h on Windows: the process is its id and creation time (exact, so a reused
// id is another process); Windows keeps no boot id, so the boot is "unknown", as on a Linux
// without /proc, and whether the holder runs is what decides.
#include <windows.h>

#include <bcrypt.h>
#include <cstdlib>

#include "ledger/ProcessIdentity.h"
#include "platform/HostName.h"

namespace {

std::string StartTime(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    std::string start;
    DWORD code = 0;
    // A process that ended but whose handle someone keeps is no holder.
    if (::GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE)
        start = std::to_string((unsigned long long)created.dwHighDateTime << 32 | created.dwLowDateTime);
    ::CloseHandle(process);
    return start;
}

} // namespace

TProcessIdentity ThisProcess() {
    const DWORD pid = ::GetCurrentProcessId();
    return {cport::HostName(), "unknown", std::to_string(pid) + "@" + StartTime(pid)};
}

bool ProcessAlive(const std::string& process) {
    const size_t at = process.find('@');
    if (at == std::string::npos || at == 0) return false;
    const unsigned long pid = std::strtoul(process.substr(0, at).c_str(), nullptr, 10);
    const std::string start = StartTime(DWORD(pid));
    return !start.empty() && start == process.substr(at + 1);
}

bool SystemRandom(unsigned char* bytes, size_t size) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
