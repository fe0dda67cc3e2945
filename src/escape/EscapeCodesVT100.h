#pragma once
// Decoder for the VT100/ANSI emulation.
//
// Recognised sequences (ESC followed by):
//   H    HTS  set tab stop              ecSetTab
//   7    DECSC save caret and attributes ecSaveCaretAndAttr
//   8    DECRC restore them              ecRestoreCaretAndAttr
//   c    RIS  reset                      ecReset
//   #8   DECALN screen alignment test    ecTest
//   OA OB OC OD  application cursor keys ecAppCursorUp/Down/Right/Left
//   (x )x *x +x  SCS designate a character set: taken whole (x included) as ecUnknown
//   [ params final  control sequence, final letter:
//     A CUU ecCursorUp   B CUD ecCursorDown   C CUF ecCursorRight   D CUB ecCursorLeft
//     H CUP ecCursorHome   f HVP ecCursorMove
//     J ED  (none) or 0 ecEraseScreenFrom, 2 ecEraseScreen
//     K EL  (none) or 0 ecEraseLineFrom, 2 ecEraseLine
//     g TBC (none) or 0 ecClearTab, 3 ecClearAllTabs
//     n DSR 0 ecReportDeviceOK, 3 ecReportDeviceFailure, 5 ecQueryDevice, 6 ecQueryCursorPos
//     c DA  (none) or 0 ecIdentify, ?1;x ecIdentResponse
//     m SGR ecAttributes   h SM ecSetMode   l RM ecResetMode
//     s SCOSC ecSaveCaret   u SCORC ecRestoreCaret   R CPR ecReportCursorPos
// Anything else completes as ecUnknown. ESC M (reverse index) is deliberately not decoded.
//
// A control sequence runs until a letter; every other byte (ESC and controls
// too) is collected. The collected text is capped at kMaxControlSequence bytes:
// a sequence that reaches the cap without a final letter completes as ecUnknown
// with what was collected and an empty ParamList, so a peer sending digits
// forever cannot grow memory.
#include <cstddef>
#include <string_view>

#include "escape/EscapeCodes.h"

namespace cport {

class TEscapeCodesVT100 : public TEscapeCodes {
public:
    static constexpr std::size_t kMaxControlSequence = 256;

    FeedResult FeedChar(unsigned char ch) override;
    std::string CodeToText(TEscapeCode code, const TParamList* params) const override;

    bool InControlSequence() const { return inControlSequence_; }

    // The parameter text of a control sequence split into entries: ";" ends a
    // non-empty field; a ";" met while the field is empty belongs to the field.
    static TParamList SplitParams(std::string_view text);

protected:
    TEscapeCode Decide() override;

    bool inControlSequence_ = false;

private:
    TEscapeCode DecideSimple() const;
    TEscapeCode DecideControlSequence();
};

} // namespace cport
