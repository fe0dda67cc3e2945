#pragma once
// What makes a serial device this one and not another that later gets its name: kernel names are
// handed out again (ttyUSB0 to whichever adapter comes next, pty numbers lowest first to any new
// terminal), so a port that went away is known again only by what it is.
#include <string>

namespace cport {

// The identity of the character device `path` names, or "" when there is none to be had:
// - a USB adapter: vendor, product, serial number and interface, as its /dev/serial/by-id name
//   carries them;
// - a pty: its number, when its node was made and who holds its master side (its far end);
// - any other: its place in the machine (the sysfs device folder).
std::string DeviceIdentity(const std::string& path, const std::string& sysfsRoot = "/sys");

// The USB part of an identity, from a tty's sysfs device folder (the folders above it up to the
// USB device that has idVendor); "" when no USB device is above it.
std::string UsbIdentity(const std::string& sysfsDeviceFolder);

// Whether the device now at `path` is the one `identity` was taken of. A stable name (a link, as
// udev makes them by id or by path) names the port itself and always counts as the same; so does
// an empty identity.
bool SameDevice(const std::string& path, const std::string& identity, const std::string& sysfsRoot = "/sys");

} // namespace cport
