#pragma once
// The escape codes shared by the decoders and the terminal. The order is fixed:
// values are compared and stored by number. The first 36 are the designed codes;
// the ones after them come only from the fuller VT100 decoders (TEscapeCodesVT100Full,
// TEscapeCodesVT52Full), so a handler written for the first 36 never sees them otherwise.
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
    // Fuller VT100 only.
    ecIndex,            // IND: line feed that honours the scrolling region
    ecNextLine,         // NEL: carriage return and index
    ecDesignateG0,      // SCS: ParamList holds the set's final byte ("B", "0", "A", ...)
    ecDesignateG1,      // SCS for G1, the set SO selects
    ecSetMargins,       // DECSTBM: top and bottom row of the scrolling region
    ecEraseLineTo,      // EL 1: line start to the caret
    ecEraseScreenTo,    // ED 1: screen start to the caret
    ecQueryTermParams,  // DECREQTPARM
    ecReportTermParams, // DECREPTPARM: ParamList holds the fields of the answer
    ecEnterAnsiMode,    // VT52's ESC <: back to VT100
};

inline constexpr int kDesignedEscapeCodeCount = ecTest + 1;
inline constexpr int kEscapeCodeCount = ecEnterAnsiMode + 1;

// The identifier as written in code ("ecCursorHome"); "" for a value outside the enumeration.
std::string_view EscapeCodeName(TEscapeCode code);

std::ostream& operator<<(std::ostream& os, TEscapeCode code);

} // namespace cport
