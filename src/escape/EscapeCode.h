#pragma once
// The escape codes shared by the decoders and the terminal. The order is fixed:
// values are compared and stored by number.
#include <iosfwd>
#include <string_view>

namespace cport {

enum TEscapeCode {
    ecUnknown,
    ecNotCompleted, // inside a decoder only: the sequence is still open
    ecCursorUp,
    ecCursorDown,
    ecCursorLeft,
    ecCursorRight,
    ecCursorHome,
    ecCursorMove,
    ecReverseLineFeed,
    ecAppCursorLeft,
    ecAppCursorRight,
    ecAppCursorUp,
    ecAppCursorDown,
    ecEraseLineFrom,
    ecEraseScreenFrom,
    ecEraseLine,
    ecEraseScreen,
    ecSetTab,
    ecClearTab,
    ecClearAllTabs,
    ecIdentify,
    ecIdentResponse,
    ecQueryDevice,
    ecReportDeviceOK,
    ecReportDeviceFailure,
    ecQueryCursorPos,
    ecReportCursorPos,
    ecAttributes,
    ecSetMode,
    ecResetMode,
    ecReset,
    ecSaveCaretAndAttr,
    ecRestoreCaretAndAttr,
    ecSaveCaret,
    ecRestoreCaret,
    ecTest,
};

inline constexpr int kEscapeCodeCount = ecTest + 1;

// The identifier as written in code ("ecCursorHome"); "" for a value outside the enumeration.
std::string_view EscapeCodeName(TEscapeCode code);

std::ostream& operator<<(std::ostream& os, TEscapeCode code);

} // namespace cport
