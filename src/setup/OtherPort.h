#pragma once
// A port the designed list does not show (a pty, a name under /dev/serial/by-id, a device the
// system lists nowhere), named by the user beside the list. The list stays a drop-down list: the
// named port becomes one more item of it, chosen as a pick of the user's would choose it.
#include <string>

namespace cport {

class TComComboBox;

// The device path `name` stands for (a name that is no path is in /dev), when it names a
// character device that may be a serial line; otherwise "" and `why` says what is wrong.
std::string CheckOtherPort(const std::string& name, std::string& why);

// Adds `path` to the port list `list` (once) and picks it, as the user would.
void PickOtherPort(TComComboBox& list, const std::string& path);

} // namespace cport
