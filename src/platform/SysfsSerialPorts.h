#pragma once
// The machine's real serial ports as sysfs lists them under class/tty.
#include <string>
#include <vector>

namespace cport {

struct SysfsSerialPort {
    std::string name;       // the sysfs entry, e.g. "ttyUSB0"
    std::string devicePath; // e.g. "/dev/ttyUSB0"
    // The name udev keeps for it whatever number it gets, e.g.
    // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"; by-path when there is no by-id; empty
    // when neither exists (built-in ports, or no udev).
    std::string stablePath;
};

// Fills `ports`, sorted by name, with every entry of <sysfsRoot>/class/tty that has a
// `device` link, is not virtual and, where a `type` file exists, has a type other than 0
// (the ttyS placeholders without hardware). No device is opened: opening would toggle
// another user's DTR. Stable names are looked up in the dev folder beside the sysfs mount
// (<sysfsRoot>/../dev). Returns 0 or the errno of listing the folder.
int ScanSysfsSerialPorts(const std::string& sysfsRoot, std::vector<SysfsSerialPort>& ports);

// How a port's path is shown to a person: a stable name as "usb-FTDI_…-if00-port0 (ttyUSB0)", the link's
// name with the kernel name it leads to now; any other path as it is.
std::string PortLabel(const std::string& path);

} // namespace cport
