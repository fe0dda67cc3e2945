// OpenRefusal.h on Windows: Windows does not say which program holds a file or port, nor has
// groups to join; what is said is the refusal itself.
#include "device/OpenRefusal.h"

#include <cerrno>

namespace cport {

std::vector<DeviceHolder> FindDeviceHolders(const std::string&) {
    return {};
}

OtherHolders FindOtherHolders(const std::string&) {
    return {};
}

std::string ExplainHeld(const std::string& path, const std::vector<DeviceHolder>&) {
    return path + " is in use by another program.";
}

std::string UncheckedHoldersNote(const std::string&) {
    return {};
}

std::string ExplainOpenRefusal(const std::string& path, int err, bool locking) {
    if (locking) return {};
    if (err == ENOENT) return path + " does not exist.";
    return {};
}

bool KnownNotSerial(const std::string&) {
    return false;
}

std::string ExplainNotSerial(const std::string& path, bool placeholder) {
    if (placeholder) return path + " has no hardware behind it (no serial port was found there).";
    return path + " is not a serial device.";
}

} // namespace cport
