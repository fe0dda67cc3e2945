#include "setup/OtherPort.h"

#include <sys/stat.h>

#include "controls/ComComboBox.h"
#include "device/OpenRefusal.h"
#include "device/PosixSerialDevice.h"

namespace cport {

std::string CheckOtherPort(const std::string& name, std::string& why) {
    why.clear();
    if (name.find_first_not_of(" \t") == std::string::npos) {
        why = "No port was named.";
        return {};
    }
    const std::string path = DevicePathFor(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = path + " is not there.";
        return {};
    }
    if (!S_ISCHR(st.st_mode) || KnownNotSerial(path)) {
        why = path + " is not a serial device.";
        return {};
    }
    return path;
}

void PickOtherPort(TComComboBox& list, const std::string& path) {
    int index = list.findText(QString::fromStdString(path));
    if (index < 0) {
        list.addItem(QString::fromStdString(path));
        index = list.count() - 1;
    }
    list.setCurrentIndex(index);
    emit list.activated(index); // the pending value follows, as after a pick in the list
}

} // namespace cport
