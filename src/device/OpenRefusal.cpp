/*
 * Turns an errno from opening or locking a serial device into a sentence about its cause, and
 * finds the processes that have the device open. ExplainOpenRefusal picks by errno between three
 * explanations: a missing path, looked at with lstat and readlink; refused permission, worked out
 * from the mode bits and two views of group membership; and a busy device, traced through /proc.
 * One descriptor scan serves both holder searches: FindDeviceHolders joins it with the lock
 * owners, while FindOtherHolders takes away this process and the far end of a pty. The only state
 * kept between calls is the set of paths whose unchecked-holders note was given.
 */
#include "device/OpenRefusal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cport {

namespace {

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Falls back to the bare number when the group has no entry or the lookup fails, so the message
// still names something. The found name points into buf, and the returned string copies it before
// buf goes.
std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

// Membership as the group database has it now: primary group or listed member.
bool MemberInDatabase(uid_t uid, gid_t gid) {
    // Two buffers, because the user's name still lives in pbuf while the group lookup fills gbuf,
    // and the loop below compares the two.
    std::vector<char> pbuf(16384), gbuf(16384);
    passwd pw{};
    passwd* user = nullptr;
    if (getpwuid_r(uid, &pw, pbuf.data(), pbuf.size(), &user) != 0 || !user) return false;
    if (user->pw_gid == gid) return true;
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &found) != 0 || !found) return false;
    for (char** m = found->gr_mem; m && *m; ++m)
        if (user->pw_name == std::string(*m)) return true;
    return false;
}

// Membership this process got when its login session began.
bool MemberInSession(gid_t gid) {
    // The effective group is tested on its own, since getgroups need not list it.
    if (getegid() == gid) return true;
    // With size 0, getgroups only returns the count. Should the set grow before the second call,
    // that call fails with -1 and the answer is false.
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(size_t(n), 0);
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Writes the mode as ls does, without the setuid, setgid and sticky bits. The mask 0400 moves
// right one bit per letter, so a character device with mode 0660 gives "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string s = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        s += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return s;
}

// The checks run from the file to the user: owner bits, group bits, then membership. Advice to
// join the group comes last because it helps only if the group may read and write. Empty when the
// path cannot be examined.
std::string ExplainPermission(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    const uid_t uid = geteuid();
    const std::string user = Quoted(UserName(uid));
    const std::string groupName = GroupName(st.st_gid);
    const std::string group = Quoted(groupName);
    const std::string owned =
        path + " (" + ModeText(st.st_mode) + ", owner " + UserName(st.st_uid) + ", group " + groupName + ")";
    // The user's own file: the owner's bits are theirs to mend, no group or sudo needed.
    if (st.st_uid == uid && (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
        return owned + " may not be read and written even by its owner " + user + ": \"chmod u+rw " + path +
               "\" gives that back.";
    // Both bits are required: 0640 leaves 0040 of 0060 and lands here. A plain file is mended by
    // chmod, but a device node is made anew when the adapter returns, so its mode has to come from
    // a udev rule.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        if (!S_ISCHR(st.st_mode))
            return owned + " may not be opened by its group either: \"sudo chmod g+rw " + path +
                   "\" lets the members of " + group + " use it.";
        // Root's own group is no group to put technicians in.
        if (st.st_gid == 0)
            return owned +
                   " may be opened by root alone: a udev rule must give it a group of its own with "
                   "read and write access (GROUP=\"dialout\", MODE=\"0660\"), and user " +
                   user + " must be in that group.";
        return owned + " may not be opened by its group either: a udev rule must give the group " + group +
               " read and write access.";
    }
    // The kernel goes by the session's groups, not the database. Asking the session first leaves
    // the database to tell a user who needs a new login from one who was never added.
    const bool inSession = MemberInSession(st.st_gid);
    if (inSession) return owned + ": user " + user + " is in the group, yet access is refused.";
    if (MemberInDatabase(uid, st.st_gid))
        return owned + ": user " + user + " was added to the group " + group +
               " after this login session began. Log out and log in again.";
    return owned + ": user " + user + " is not in the group " + group + ". Add it with \"sudo adduser " +
           UserName(uid) + " " + groupName + "\", then log out and log in again.";
}

// Without a visible holder the text stays general, and for a user other than root the note on
// unchecked processes follows, once per path.
std::string ExplainBusy(const std::string& path) {
    const std::vector<DeviceHolder> holders = FindDeviceHolders(path);
    if (holders.empty()) {
        std::string text = path + " is in use by another program.";
        if (geteuid() != 0) {
            if (const std::string note = UncheckedHoldersNote(path); !note.empty()) text += " " + note;
        }
        return text;
    }
    return ExplainHeld(path, holders);
}

// A process that ended since it was found has no comm file to read and is shown as "?".
std::string CommandName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// Picks the pid entries of /proc and the descriptor entries of an fd folder, which drops "." and
// ".."; an empty string is no number.
bool IsNumber(const char* s) {
    return *s && std::all_of(s, s + std::strlen(s), ::isdigit);
}

// pids holding a flock or POSIX lock on the inode `st` names (blocked waiters, "->", are not holders).
std::vector<pid_t> LockHolders(const struct stat& st) {
    std::vector<pid_t> pids;
    std::ifstream in("/proc/locks");
    std::ostringstream want;
    // Builds the key in the form /proc/locks prints: two-digit hex major and minor, then a decimal
    // inode. These numbers belong to the filesystem that holds the node (st_dev), not to the port
    // (st_rdev). Major 0, minor 6 and inode 300 give "00:06:300". The width lasts for one output
    // only, so it is set twice.
    want << std::hex;
    want.width(2);
    want.fill('0');
    want << major(st.st_dev) << ':';
    want.width(2);
    want << minor(st.st_dev) << ':' << std::dec << st.st_ino;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // A lock line reads number, kind, mode, access, pid, device and inode, so the pid is w[4]
        // and the key w[5]. A waiter's "->" comes second and shifts the rest.
        if (w.size() < 6 || w[1] == "->") continue;
        if (w[5] == want.str()) pids.push_back(pid_t(std::stol(w[4])));
    }
    return pids;
}

// The device number of /dev/ptmx, which a pty master descriptor shows whichever pty it serves; the
// index must come from fdinfo.
constexpr unsigned kPtmxMajor = 5, kPtmxMinor = 2;

// The index of a pty's device side (Unix98: majors 136 to 143), or -1.
long PtyIndex(dev_t rdev) {
    // Each major covers 256 indexes here: 136:5 gives 5, and 137:3 gives 259.
    const unsigned m = major(rdev);
    if (m < 136 || m > 143) return -1;
    return long(m - 136) * 256 + long(minor(rdev));
}

// The pty index a master descriptor serves, from its fdinfo ("tty-index:"), or -1.
long MasterIndex(const std::string& fdinfo) {
    // The prefix is ten characters long, and stol skips the blanks after it. An unreadable file
    // gives -1, which matches no pty because the caller asks only when its own index is 0 or more.
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty-index:", 0) == 0) return std::stol(line.substr(10));
    return -1;
}

// A kernel thread has no command line, and no descriptors of a device.
bool IsKernelThread(const std::string& pid) {
    // A command line that cannot be read also counts as empty, so a process that ended in between
    // does not make the scan incomplete.
    std::ifstream in("/proc/" + pid + "/cmdline");
    return in.peek() == std::ifstream::traits_type::eof();
}

// One process may be in both lists, as when a terminal program keeps the master and the device
// side open; each caller decides what that means.
struct DescriptorScan {
    std::vector<pid_t> holders; // descriptor open on the device
    std::vector<pid_t> farEnds; // master of the same pty
    bool complete = true;
};

// pids with a descriptor open on the character device `rdev`, where /proc lets us look.
DescriptorScan ScanDescriptors(dev_t rdev) {
    DescriptorScan scan;
    const long pty = PtyIndex(rdev);
    DIR* proc = opendir("/proc");
    if (!proc) {
        scan.complete = false;
        return scan;
    }
    while (dirent* p = readdir(proc)) {
        if (!IsNumber(p->d_name)) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        // Only a refusal by permission on a process with a command line leaves a gap in the
        // result. Counting kernel threads would make nearly every scan by an ordinary user
        // incomplete.
        if (!dir) {
            // Another user's process; one that ended meanwhile has nothing open.
            if (errno == EACCES && !IsKernelThread(p->d_name)) scan.complete = false;
            continue;
        }
        const pid_t pid = pid_t(std::stol(p->d_name));
        bool holds = false, farEnd = false;
        while (dirent* f = readdir(dir)) {
            struct stat st {};
            // stat follows the /proc link to the open file without opening it, and a descriptor
            // closed meanwhile is skipped. Comparing st_rdev finds the device under whatever name
            // it was opened.
            if (!IsNumber(f->d_name) || stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (!S_ISCHR(st.st_mode)) continue;
            if (st.st_rdev == rdev) holds = true;
            // The fdinfo file is read only for master descriptors, and only until one serves this
            // pty; a master of another pty leaves the search going.
            if (pty >= 0 && !farEnd && major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor)
                farEnd = MasterIndex(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name) == pty;
        }
        closedir(dir);
        if (holds) scan.holders.push_back(pid);
        if (farEnd) scan.farEnds.push_back(pid);
    }
    closedir(proc);
    return scan;
}

} // namespace

// Lock owners go in first and scanned pids are added only if new, so a process that both locks and
// opens the device is not added again by the scan. A path that is no character device gives an
// empty list.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& path) {
    std::vector<DeviceHolder> holders;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return holders;
    std::vector<pid_t> pids = LockHolders(st);
    for (pid_t pid : ScanDescriptors(st.st_rdev).holders)
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    for (pid_t pid : pids)
        holders.push_back({pid, CommandName(pid)});
    return holders;
}

// Goes by open descriptors alone, without the lock table. An empty list means nobody else has the
// device open only if complete is true.
OtherHolders FindOtherHolders(const std::string& path) {
    OtherHolders found;
    try {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return found;
        const DescriptorScan scan = ScanDescriptors(st.st_rdev);
        found.complete = scan.complete;
        const pid_t self = getpid();
        for (pid_t pid : scan.holders)
            if (pid != self && std::find(scan.farEnds.begin(), scan.farEnds.end(), pid) == scan.farEnds.end())
                found.holders.push_back({pid, CommandName(pid)});
    } catch (...) {
        found.complete = false; // nothing seen is no proof of nobody there
    }
    return found;
}

// Expects at least one holder, which the callers check. The ModemManager advice is added once,
// after the whole list.
std::string ExplainHeld(const std::string& path, const std::vector<DeviceHolder>& holders) {
    std::string text = path + " is in use by ";
    bool modemManager = false;
    for (size_t i = 0; i < holders.size(); ++i) {
        if (i) text += ", ";
        text += holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
        modemManager = modemManager || holders[i].name == "ModemManager";
    }
    text += ".";
    if (modemManager)
        text += " ModemManager probes new ports for a few seconds; the udev property ID_MM_DEVICE_IGNORE=1 "
                "keeps it away from this adapter.";
    return text;
}

// The insert is both test and record: it fails for a path already told. The mutex covers the set
// because opens may be tried from several threads.
std::string UncheckedHoldersNote(const std::string& path) {
    static std::mutex mu;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mu);
    if (!told.insert(path).second) return {};
    return path + " could not be checked for other programs that have it open: processes of other users "
                  "can only be looked into by root.";
}

// lstat looks at the link itself, where stat would fail on a dangling one. That separates a by-id
// link with a lost target from a name that is not there at all.
std::string ExplainMissing(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::vector<char> target(4096);
        // readlink writes no terminator, so the string is built from the returned length.
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        const std::string to = n > 0 ? std::string(target.data(), size_t(n)) : std::string("?");
        return path + " leads to " + to + ", which does not exist: the adapter is not plugged in.";
    }
    return path + " does not exist: the adapter is not plugged in, or the port's name is wrong.";
}

// False covers both a tty and a device whose class cannot be read, so only true is a firm answer.
bool KnownNotSerial(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::string node = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev)) + "/subsystem";
    std::vector<char> target(4096);
    const ssize_t n = readlink(node.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return false;
    const std::string cls(target.data(), size_t(n));
    // The subsystem link ends in the class name: for /dev/null, 1:3, the part after the last slash
    // is "mem", which differs from "tty".
    const size_t slash = cls.rfind('/');
    return cls.substr(slash == std::string::npos ? 0 : slash + 1) != "tty";
}

std::string ExplainNotSerial(const std::string& path, bool placeholder) {
    if (placeholder)
        return path + " has no hardware behind it (the machine reserves the name, but no serial port was "
                      "found there).";
    return path + " is not a serial device.";
}

// The step matters as much as the errno: missing and permission errors are explained only for
// open, and EWOULDBLOCK means a held lock only when locking. EBUSY counts at both.
std::string ExplainOpenRefusal(const std::string& path, int err, bool locking) {
    try {
        if (!locking && (err == ENOENT || err == ENOTDIR || err == ENODEV || err == ENXIO))
            return ExplainMissing(path);
        if (!locking && (err == EACCES || err == EPERM)) return ExplainPermission(path);
        if (err == EBUSY || (locking && err == EWOULDBLOCK)) return ExplainBusy(path);
    } catch (...) {
        // Only words are lost; the error itself still goes out.
    }
    return {};
}

} // namespace cport
