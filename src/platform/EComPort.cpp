/*
 * Builds the texts of the serial components' exception. A code from 1 to 23 picks an entry from a
 * table translated on first use; the constructors with a system code add a translated suffix, and
 * optionally a line of detail, before handing the whole text to std::runtime_error.
 */
#include "platform/EComPort.h"

#include <array>

#include "platform/Translate.h"

namespace cport {

namespace {

// The order must follow ComErrorCodes, since a code is used as index plus one: CError_StoreFailed
// is 16 and finds "Failed to store settings" at index 15. A new message needs its enum value, both
// array sizes and the range check in ComErrorMessage changed together.
constexpr std::array<const char*, 23> kMessages = {
    "Unable to open com port",
    "WriteFile function failed",
    "ReadFile function failed",
    "Invalid Async parameter",
    "PurgeComm function failed",
    "Unable to get async status",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "SetupComm function failed",
    "ClearCommError function failed",
    "GetCommModemStatus function failed",
    "EscapeCommFunction function failed",
    "TransmitCommChar function failed",
    "Cannot set property while connected",
    "EnumPorts function failed",
    "Failed to store settings",
    "Failed to load settings",
    "Link (un)registration failed",
    "Cannot change led state if ComPort is selected",
    "Cannot wait for event if event thread is created",
    "WaitForEvent method failed",
    "A component is linked to OnRxBuf event",
    "Registry error",
};

// Filled once, before the first exception can be built; lives until exit.
struct MessageTable {
    std::array<std::string, 23> texts;
    MessageTable() {
        // The domain is registered before the first Translate call, which looks its texts up
        // there.
        RegisterTextDomain("cport");
        for (size_t i = 0; i < kMessages.size(); ++i)
            texts[i] = Translate(kMessages[i]);
    }
};

const MessageTable& Table() {
    // A local static is built once, on the first call, even when several threads arrive together.
    static const MessageTable table;
    return table;
}

std::string WithCode(int comErrorCode, int winErrorCode) {
    // The number is put in by hand: a catalogue's text is never used as a format.
    std::string suffix = Translate(" (win error code: %d)");
    auto at = suffix.find("%d");
    // With code 5 the untranslated suffix becomes " (win error code: 5)". A translation without
    // "%d" is added as it stands, without the number.
    if (at != std::string::npos) suffix.replace(at, 2, std::to_string(winErrorCode));
    return ComErrorMessage(comErrorCode) + suffix;
}

} // namespace

std::string ComErrorMessage(int comErrorCode) {
    // Checked before the table is touched, as 0 would wrap round to a huge index.
    if (comErrorCode < 1 || comErrorCode > 23) return {};
    return Table().texts[static_cast<size_t>(comErrorCode - 1)];
}

EComPort::EComPort(int comErrorCode)
    : std::runtime_error(ComErrorMessage(comErrorCode)), winErrorCode_(-1), comErrorCode_(comErrorCode) {}

EComPort::EComPort(int comErrorCode, int winErrorCode)
    : std::runtime_error(WithCode(comErrorCode, winErrorCode)), winErrorCode_(winErrorCode),
      comErrorCode_(comErrorCode) {}

EComPort::EComPort(int comErrorCode, int winErrorCode, const std::string& detail)
    : std::runtime_error(WithCode(comErrorCode, winErrorCode) + (detail.empty() ? "" : "\n" + detail)),
      winErrorCode_(winErrorCode), comErrorCode_(comErrorCode) {}

} // namespace cport
