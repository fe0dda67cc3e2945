#pragma once
// Decoder for the fuller VT100: the designed VT100/ANSI decoder, and for what its
// tables leave unknown, what a VT100 does. Every designed result stays as it is;
// the codes added here are the ones after the designed 36.
//
// Recognised on top of the designed sequences (ESC followed by):
//   D    IND   index                          ecIndex
//   E    NEL   next line                      ecNextLine
//   M    RI    reverse index                  ecReverseLineFeed
//   Z    DECID identify                       ecIdentify
//   (x   SCS   designate G0, ParamList {x}    ecDesignateG0
//   )x   SCS   designate G1, ParamList {x}    ecDesignateG1
//   [ t;b r  DECSTBM scrolling region         ecSetMargins (list kept)
//   [ 1 J    ED 1  erase to the caret         ecEraseScreenTo
//   [ 1 K    EL 1  erase line to the caret    ecEraseLineTo
//   [ x      DECREQTPARM, none, 0 or 1        ecQueryTermParams (list kept)
//   [ 2;...x or [ 3;...x  DECREPTPARM         ecReportTermParams (list kept)
// G2 and G3 designators (*x, +x) stay unknown, as on a VT100.
//
// A control character (below 32, ESC excepted) inside an open sequence is answered
// as a plain character and not collected, as a VT100 acts on it there; CAN and SUB
// end the sequence, which is dropped, and are answered as plain characters too.
#include "escape/EscapeCodesVT100.h"

namespace cport {

class TEscapeCodesVT100Full : public TEscapeCodesVT100 {
public:
    TEscapeCodesVT100Full() { controlsInSequence_ = true; }
    std::string CodeToText(TEscapeCode code, const TParamList* params) const override;

protected:
    TEscapeCode Decide() override;
    void Cancelled() override { inControlSequence_ = false; }

private:
    TEscapeCode DecideBeyond();
};

} // namespace cport
