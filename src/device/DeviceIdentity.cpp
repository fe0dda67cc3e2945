/*
 * Turns a character device node into a text describing the hardware or terminal behind it, and
 * compares an earlier text with what the node gives now. DeviceIdentity sorts by major number:
 * ptys are described from the node's change time and a scan of /proc, other devices through sysfs,
 * first as USB and then by resolved folder. SameDevice builds the text afresh and compares it
 * whole, so a change in one part is enough to make a mismatch.
 */
#include "device/DeviceIdentity.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace cport {

namespace {

std::string ReadLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

bool IsNumber(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Who holds the master side of pty number `index`: "pid/fd" of each, in /proc's order.
std::string FarEnds(long index) {
    std::string ends;
    DIR* proc = opendir("/proc");
    if (!proc) return ends;
    while (dirent* p = readdir(proc)) {
        if (!IsNumber(p->d_name)) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        // A process that has just exited, or whose descriptors may not be listed, is passed over.
        if (!dir) continue;
        while (dirent* f = readdir(dir)) {
            struct stat st {};
            if (!IsNumber(f->d_name) || stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
            // Character device 5:2 is /dev/ptmx on Linux, so only open pty masters get past this
            // line.
            if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 5 || minor(st.st_rdev) != 2) continue;
            std::ifstream info(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name);
            for (std::string line; std::getline(info, line);)
                if (line.rfind("tty-index:", 0) == 0 && std::stol(line.substr(10)) == index)
                    ends += std::string(" ") + p->d_name + "/" + f->d_name;
        }
        closedir(dir);
    }
    closedir(proc);
    return ends;
}

} // namespace

std::string UsbIdentity(const std::string& sysfsDeviceFolder) {
    // The climb below cuts the path as text, so links must be resolved first; an unresolvable
    // folder gives "" and skips the loop.
    std::string folder = RealPath(sysfsDeviceFolder);
    std::string interface;
    while (folder.size() > 1) {
        // The first match going up is kept, so the interface nearest the tty wins.
        if (interface.empty() && Exists(folder + "/bInterfaceNumber"))
            interface = ReadLine(folder + "/bInterfaceNumber");
        if (Exists(folder + "/idVendor")) {
            return "usb " + ReadLine(folder + "/idVendor") + ":" + ReadLine(folder + "/idProduct") + " \"" +
                   ReadLine(folder + "/manufacturer") + "\" \"" + ReadLine(folder + "/product") +
                   "\" serial \"" + ReadLine(folder + "/serial") + "\" interface " + interface;
        }
        folder = folder.substr(0, folder.rfind('/'));
    }
    return {};
}

std::string DeviceIdentity(const std::string& path, const std::string& sysfsRoot) {
    try {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
        const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
        if (maj >= 136 && maj <= 143) {
            // Majors 136 to 143 hold 256 ptys each: 137:3 is number 1 * 256 + 3 = 259.
            const long index = long(maj - 136) * 256 + long(min);
            return "pty " + std::to_string(index) + " made " + std::to_string(st.st_ctim.tv_sec) + "." +
                   std::to_string(st.st_ctim.tv_nsec) + " far end" + FarEnds(index);
        }
        const std::string device =
            sysfsRoot + "/dev/char/" + std::to_string(maj) + ":" + std::to_string(min) + "/device";
        if (std::string usb = UsbIdentity(device); !usb.empty()) return usb;
        const std::string place = RealPath(device);
        return place.empty() ? "device " + std::to_string(maj) + ":" + std::to_string(min)
                             : "device " + place;
    } catch (...) {
        return {};
    }
}

bool SameDevice(const std::string& path, const std::string& identity, const std::string& sysfsRoot) {
    if (identity.empty()) return true;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK could never hold.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    return DeviceIdentity(path, sysfsRoot) == identity;
}

} // namespace cport
