#pragma once
// The machine's real serial ports as sysfs lists them under class/tty.
#include <string>
#include <vector>

namespace cport {

struct SysfsSerialPort {
    std::string name;       // the sysfs entry, e.g. "ttyUSB0"
    std::string devicePath; // e.g. "/dev/ttyUSB0"
};

// Fills `ports`, sorted by name, with every entry of <sysfsRoot>/class/tty that has a
// `device` link, is not virtual and, where a `type` file exists, has a type other than 0
// (the ttyS placeholders without hardware). No device is opened: opening would toggle
// another user's DTR. Returns 0 or the errno of listing the folder.
int ScanSysfsSerialPorts(const std::string& sysfsRoot, std::vector<SysfsSerialPort>& ports);

} // namespace cport
