/*
 * Finds hardware serial ports by reading sysfs and pairs them with the stable links udev keeps.
 * The scan first collects and sorts the entries that pass the device, virtual and type checks,
 * then resolves the links and matches their targets to the ports' device nodes. PortLabel works
 * separately, resolving a stable path anew at each call, so its label follows the link's present
 * target.
 */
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

// The entry is resolved first because its real path shows where the device sits in the tree. An
// entry that cannot be resolved counts as not virtual.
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
    // The number has to stand alone for TextToInt, so the newline at the end of the file is
    // removed.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    auto type = TextToInt(text);
    return type && *type != 0;
}

// An empty result means the path could not be resolved, as with a link whose target is gone.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Links of <dev>/serial/<kind>, sorted, each with the device node it leads to.
std::vector<std::pair<std::string, std::string>> StableLinks(const std::string& dev, const char* kind) {
    std::vector<std::pair<std::string, std::string>> links;
    const std::string folder = dev + "/serial/" + kind;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return links;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string target = Resolved(folder + "/" + name);
        if (!target.empty()) links.emplace_back(folder + "/" + name, std::move(target));
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the choice repeatable when several links lead to
    // one port.
    std::sort(links.begin(), links.end());
    return links;
}

// "/sys" gives "", "/tmp/x/sys/" gives "/tmp/x".
std::string Parent(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

std::string PortLabel(const std::string& path) {
    const bool stable = path.find("/serial/by-id/") != std::string::npos ||
                        path.find("/serial/by-path/") != std::string::npos;
    const std::string target = stable ? Resolved(path) : std::string();
    // A stable link that leads nowhere is shown as its full path.
    if (target.empty()) return path;
    return path.substr(path.rfind('/') + 1) + " (" + target.substr(target.rfind('/') + 1) + ")";
}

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
        // lstat asks only whether the link itself is there, not whether its target can be reached.
        if (::lstat((entry + "/device").c_str(), &st) != 0) continue;
        if (IsVirtual(entry) || !HasHardware(entry)) continue;
        // sysfs writes "/" in device names as "!".
        std::string node = name;
        std::replace(node.begin(), node.end(), '!', '/');
        ports.push_back({name, "/dev/" + node, {}});
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    const std::string dev = Parent(sysfsRoot) + "/dev";
    // Link targets are real paths, so the dev folder must be resolved before comparing. Cutting
    // four characters off "/dev/ttyUSB0" leaves "/ttyUSB0", which is then put behind the resolved
    // folder.
    const std::string devResolved = Resolved(dev);
    // by-id first: it stays the same in any USB socket; by-path only names the socket.
    for (const char* kind : {"by-id", "by-path"})
        for (const auto& [link, target] : StableLinks(dev, kind))
            for (SysfsSerialPort& port : ports)
                if (port.stablePath.empty() && target == devResolved + port.devicePath.substr(4))
                    port.stablePath = link;
    return 0;
}

} // namespace cport
