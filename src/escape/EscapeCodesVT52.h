#pragma once
// Decoder for the VT52 emulation.
//
// Recognised sequences (ESC followed by):
//   A  cursor up              ecCursorUp
//   B  cursor down            ecCursorDown
//   C  cursor right           ecCursorRight
//   D  cursor left            ecCursorLeft
//   H  cursor home            ecCursorHome
//   I  reverse line feed      ecReverseLineFeed
//   J  erase to end of screen ecEraseScreenFrom
//   K  erase to end of line   ecEraseLineFrom
//   Z  identify               ecIdentify
//   Y r c  direct cursor address, row r-31 and column c-31 as ParamList entries  ecCursorMove
//   /Z identify response      ecIdentResponse
//   ( ) * + and one more byte: a character set designator meant for an ANSI terminal,
//      taken whole as ecUnknown
// Anything else completes as ecUnknown (after "/" one more byte is taken).
#include "escape/EscapeCodes.h"

namespace cport {

class TEscapeCodesVT52 : public TEscapeCodes {
public:
    FeedResult FeedChar(unsigned char ch) override;
    std::string CodeToText(TEscapeCode code, const TParamList* params) const override;

protected:
    TEscapeCode Decide() override;
};

} // namespace cport
