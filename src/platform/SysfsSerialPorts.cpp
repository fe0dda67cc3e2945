#include "platform/SysfsSerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/IntegerText.h"

namespace cport {

namespace {

bool IsVirtual(const std::string& entry) {
    char resolved[PATH_MAX];
    if (::realpath(entry.c_str(), resolved))
        return std::string(resolved).find("/devices/virtual/") != std::string::npos;
    return false;
}

// A missing `type` says nothing; one that cannot be read or parsed is not trusted.
bool HasHardware(const std::string& entry) {
    std::string text;
    int err = ReadWholeFile(entry + "/type", text);
    if (err == ENOENT) return true;
    if (err != 0) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    auto type = TextToInt(text);
    return type && *type != 0;
}

} // namespace

int ScanSysfsSerialPorts(const std::string& sysfsRoot, std::vector<SysfsSerialPort>& ports) {
    ports.clear();
    const std::string folder = sysfsRoot + "/class/tty";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string entry = folder + "/" + name;
        struct stat st;
        if (::lstat((entry + "/device").c_str(), &st) != 0) continue;
        if (IsVirtual(entry) || !HasHardware(entry)) continue;
        // sysfs writes "/" in device names as "!".
        std::string node = name;
        std::replace(node.begin(), node.end(), '!', '/');
        ports.push_back({name, "/dev/" + node});
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return 0;
}

} // namespace cport
