#pragma once
// Translation of a Windows DCB into Linux line settings. Pure: no device is
// touched, so every row of the translation can be checked in a table.
#include <cstdint>
#include <termios.h>

#include "device/DeviceRecords.h"

namespace cport {

struct LineSettings {
    termios tio{};          // raw mode with the DCB's framing, flow control and characters
    std::uint32_t baud = 0; // set separately through termios2 (any rate)
    bool markSpace = false; // CMSPAR must survive the driver, or the setting is refused
    bool rtsToggle = false; // needs the driver's RS-485 mode
    int modemSet = 0;       // TIOCM_DTR / TIOCM_RTS to raise after applying
    int modemClear = 0;     // and to lower
    // What the receive path of the device does in user space.
    bool parityCheck = false;
    bool replaceErrors = false;
    std::uint8_t errorChar = 0;
    bool discardNull = false;
    std::uint8_t evtChar = 0;
    bool abortOnError = false;
    bool dtrHandshake = false; // DTR follows the input queue's fill (XonLim, XoffLim)
    std::uint16_t xonLim = 0, xoffLim = 0;
};

// 0, or the code SetCommState gives for this DCB: 87 for a combination Windows
// refuses too, 50 for a feature termios has no equivalent for. `out` is only
// meaningful on 0.
int DcbToTermios(const Dcb& dcb, LineSettings& out);

} // namespace cport
