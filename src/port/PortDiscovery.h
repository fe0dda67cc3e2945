#pragma once
// The serial ports installed on the machine, as the registry publishes them.
#include <string>
#include <vector>

namespace cport {

// Replaces `list` with the device names of the registry key
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, sorted without regard to letter
// case ("COM10" before "COM2"). A registry failure raises EComPort "Registry error"
// with the registry's code and leaves `list` as it was.
void ListInstalledPorts(std::vector<std::string>& list);

} // namespace cport
