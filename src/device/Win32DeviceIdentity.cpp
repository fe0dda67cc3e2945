// DeviceIdentity.h on Windows: a COM port's name is the driver's and stays with its adapter,
// so the name is the identity and every device under it counts as the same.
#include "device/DeviceIdentity.h"

namespace cport {

std::string DeviceIdentity(const std::string&, const std::string&) {
    return {};
}

std::string UsbIdentity(const std::string&) {
    return {};
}

bool SameDevice(const std::string&, const std::string&, const std::string&) {
    return true;
}

} // namespace cport
