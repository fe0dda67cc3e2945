#include "ledger/ProcessIdentity.h"
#include "platform/HostName.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

#include "platform/HostName.h"

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks after boot. The
// command name (field 2) may hold spaces and parentheses, so counting starts after its ')'.
std::string StartTime(const std::string& pid) {
    std::string stat = FirstLine("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    // A pid that is not running has no stat file, so the line is empty, no ')' is found, and the
    // empty result makes ProcessAlive answer false.
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    // The first word after the ')' is field 3, so twenty reads leave field 22 in `field`.
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return field;
}

} // namespace

TProcessIdentity ThisProcess() {
    const std::string host = cport::HostName();
    std::string pid = std::to_string(::getpid());
    std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
    return {host, boot.empty() ? "unknown" : boot, pid + "@" + StartTime(pid)};
}

// The text holds neither host nor boot, so a match means something only for a record made on this
// machine since its last start.
bool ProcessAlive(const std::string& process) {
    size_t at = process.find('@');
    if (at == std::string::npos || at == 0) return false;
    std::string pid = process.substr(0, at);
    std::string start = StartTime(pid);
    return !start.empty() && start == process.substr(at + 1);
}

bool SystemRandom(unsigned char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}
