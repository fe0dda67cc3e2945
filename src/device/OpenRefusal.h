#pragma once
// Why the system refused a serial device, said so that a technician can fix it: the group that owns the
// device and whether this user is in it (or is, but the login session began before), or which programs hold
// it. Read from stat, the group database, /proc/locks and /proc/*/fd at the moment of the refusal.
// Never throws; an empty text means there is nothing to add to the error itself.
#include <string>
#include <sys/types.h>
#include <vector>

namespace cport {

// A process that holds a device: by lock (from /proc/locks) or by an open descriptor.
struct DeviceHolder {
    pid_t pid;
    std::string name; // the process's command name
};

// Processes other than this one that hold the character device `path` (any name of it: links resolve),
// lock holders first. Descriptors of other users' processes are only seen by root.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& path);

// The programs besides this one that have the device open, as an open must see them: a process that holds
// the master side of the same pty is the line's far end, not a holder, even while it keeps the device side
// open too. `complete` is false when processes of other users could not be looked into (not root).
struct OtherHolders {
    std::vector<DeviceHolder> holders;
    bool complete = true;
};
OtherHolders FindOtherHolders(const std::string& path);

// "<path> is in use by <name> (pid <n>), ...", with advice for the programs known to probe new ports.
std::string ExplainHeld(const std::string& path, const std::vector<DeviceHolder>& holders);
// What a refused open adds when it could not look for other holders (not root): once per path and
// process, "" after that, so that a port tried again and again does not repeat it.
std::string UncheckedHoldersNote(const std::string& path);

// The explanation of `err` (an errno) from opening `path` (locking = false: open(); true: flock or
// TIOCEXCL). A missing device, permission errors at open and busy errors at either step are explained
// (for a plain file too: who may open it, and how to join their group); others give "".
std::string ExplainOpenRefusal(const std::string& path, int err, bool locking);
// A character device the kernel files under a class other than tty (/dev/null and /dev/zero are "mem"),
// known without opening it, which would raise a real port's DTR. A device sysfs does not list (a pty's
// device side) is not known to be none.
bool KnownNotSerial(const std::string& path);
// A device that opens but is none: not a tty at all, or a placeholder port with no hardware.
std::string ExplainNotSerial(const std::string& path, bool placeholder);

} // namespace cport
