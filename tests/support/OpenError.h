#pragma once
// Opens a port on `path` and gives the error message, or "opened".
#include <string>

#include "platform/EComPort.h"
#include "port/ComPort.h"

namespace cport::test {

inline std::string OpenError(const std::string& path) {
    TComPort port;
    port.SetPort(path);
    try {
        port.SetConnected(true);
    } catch (const EComPort& e) {
        return e.what();
    }
    return "opened";
}

} // namespace cport::test
