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

// The explanation of `err` (an errno) from opening `path` (locking = false: open(); true: flock or
// TIOCEXCL). Permission errors at open and busy errors at either step are explained; others give "".
std::string ExplainOpenRefusal(const std::string& path, int err, bool locking);

} // namespace cport
