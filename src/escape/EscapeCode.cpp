/*
 * Gives escape codes their enumerator names as text, for printing to a stream. The stream operator
 * asks EscapeCodeName first and falls back to the number when it gets an empty name back, so a
 * value outside the enumeration still prints something useful.
 */
#include "escape/EscapeCode.h"

#include <ostream>

namespace cport {

// The views point at string literals, which live as long as the program, so a caller may keep them
// without copying.
std::string_view EscapeCodeName(TEscapeCode code) {
    // There is no default case, which lets a compiler with switch warnings on report an enumerator
    // that has no name here. A new code needs its own case, or it prints as a number.
    switch (code) {
    case ecUnknown: return "ecUnknown";
    case ecNotCompleted: return "ecNotCompleted";
    case ecCursorUp: return "ecCursorUp";
    case ecCursorDown: return "ecCursorDown";
    case ecCursorLeft: return "ecCursorLeft";
    case ecCursorRight: return "ecCursorRight";
    case ecCursorHome: return "ecCursorHome";
    case ecCursorMove: return "ecCursorMove";
    case ecReverseLineFeed: return "ecReverseLineFeed";
    case ecAppCursorLeft: return "ecAppCursorLeft";
    case ecAppCursorRight: return "ecAppCursorRight";
    case ecAppCursorUp: return "ecAppCursorUp";
    case ecAppCursorDown: return "ecAppCursorDown";
    case ecEraseLineFrom: return "ecEraseLineFrom";
    case ecEraseScreenFrom: return "ecEraseScreenFrom";
    case ecEraseLine: return "ecEraseLine";
    case ecEraseScreen: return "ecEraseScreen";
    case ecSetTab: return "ecSetTab";
    case ecClearTab: return "ecClearTab";
    case ecClearAllTabs: return "ecClearAllTabs";
    case ecIdentify: return "ecIdentify";
    case ecIdentResponse: return "ecIdentResponse";
    case ecQueryDevice: return "ecQueryDevice";
    case ecReportDeviceOK: return "ecReportDeviceOK";
    case ecReportDeviceFailure: return "ecReportDeviceFailure";
    case ecQueryCursorPos: return "ecQueryCursorPos";
    case ecReportCursorPos: return "ecReportCursorPos";
    case ecAttributes: return "ecAttributes";
    case ecSetMode: return "ecSetMode";
    case ecResetMode: return "ecResetMode";
    case ecReset: return "ecReset";
    case ecSaveCaretAndAttr: return "ecSaveCaretAndAttr";
    case ecRestoreCaretAndAttr: return "ecRestoreCaretAndAttr";
    case ecSaveCaret: return "ecSaveCaret";
    case ecRestoreCaret: return "ecRestoreCaret";
    case ecTest: return "ecTest";
    case ecIndex: return "ecIndex";
    case ecNextLine: return "ecNextLine";
    case ecDesignateG0: return "ecDesignateG0";
    case ecDesignateG1: return "ecDesignateG1";
    case ecSetMargins: return "ecSetMargins";
    case ecEraseLineTo: return "ecEraseLineTo";
    case ecEraseScreenTo: return "ecEraseScreenTo";
    case ecQueryTermParams: return "ecQueryTermParams";
    case ecReportTermParams: return "ecReportTermParams";
    case ecEnterAnsiMode: return "ecEnterAnsiMode";
    }
    // Reached only by a value that matches no case, such as an integer cast to the type. ecUnknown
    // does not end up here: it has a name of its own.
    return "";
}

std::ostream& operator<<(std::ostream& os, TEscapeCode code) {
    std::string_view name = EscapeCodeName(code);
    // The cast to int is needed: streaming the code itself would call this operator again without
    // end. If 200 had no name, it would print as TEscapeCode(200).
    if (name.empty()) return os << "TEscapeCode(" << static_cast<int>(code) << ")";
    return os << name;
}

} // namespace cport
