/*
 * Enumerates the values of the registry's serial port key, takes the data of each as a port name
 * and sorts the names. They gather in a local vector that is moved to the caller only at the end,
 * so a throw on the way cannot leave a half-filled list.
 */
#include "port/PortDiscovery.h"

#include <algorithm>

#include "platform/EComPort.h"
#include "platform/Registry.h"
#include "port/SettingText.h"

namespace cport {

namespace {

class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : key_(key) {}
    ~KeyCloser() { RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY key_;
};

// Case-insensitive order; equal texts fall back to byte order so the result is stable.
bool PortOrder(const std::string& a, const std::string& b) {
    const std::string ua = AsciiUpper(a), ub = AsciiUpper(b);
    return ua != ub ? ua < ub : a < b;
}

} // namespace

void ListInstalledPorts(std::vector<std::string>& list) {
    HKEY key = 0;
    long result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_READ, &key);
    if (result != ERROR_SUCCESS) throw EComPort(CError_RegError, int(result));
    // Built only after a successful open; from here each way out, a throw included, closes the
    // key.
    KeyCloser closer(key);

    std::vector<std::string> ports;
    char name[256];
    std::uint8_t data[256];
    for (std::uint32_t index = 0;; ++index) {
        // RegEnumValue overwrites both sizes with the lengths it found, so each round must start
        // again from the full buffer sizes.
        std::uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
        result = RegEnumValue(key, index, name, &nameSize, &type, data, &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) throw EComPort(CError_RegError, int(result));
        // The data ends with the string's zero, which is dropped.
        ports.emplace_back(reinterpret_cast<const char*>(data), dataSize > 0 ? dataSize - 1 : 0);
    }
    std::sort(ports.begin(), ports.end(), PortOrder);
    list = std::move(ports);
}

} // namespace cport
