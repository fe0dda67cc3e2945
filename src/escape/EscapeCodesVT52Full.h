#pragma once
// Decoder for a VT100 in its VT52 mode, as the fuller VT100 has it: the designed VT52
// decoder plus (ESC followed by):
//   <  enter ANSI mode, back to VT100   ecEnterAnsiMode
//   F  graphics character set on        ecDesignateG0 with ParamList {"0"}
//   G  graphics character set off       ecDesignateG0 with ParamList {"B"}
// Every designed result stays as it is.
#include "escape/EscapeCodesVT52.h"

namespace cport {

class TEscapeCodesVT52Full : public TEscapeCodesVT52 {
public:
    std::string CodeToText(TEscapeCode code, const TParamList* params) const override;

protected:
    TEscapeCode Decide() override;
};

} // namespace cport
