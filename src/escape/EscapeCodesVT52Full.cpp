/*
 * Adds to the base VT52 tables: decoding asks the base first, while the text for a code is looked
 * up here first.
 */
#include "escape/EscapeCodesVT52Full.h"

namespace cport {

TEscapeCode TEscapeCodesVT52Full::Decide() {
    const TEscapeCode code = TEscapeCodesVT52::Decide();
    // An unknown of two bytes, such as ESC ( B, stays unknown.
    if (code != ecUnknown || collected_.size() != 1) return code;
    switch (collected_[0]) {
    case '<': return ecEnterAnsiMode; // enter ANSI mode
    case 'F':                         // enter graphics mode
    case 'G':                         // exit graphics mode
        paramList_.assign({collected_[0] == 'F' ? "0" : "B"});
        return ecDesignateG0;
    default: return ecUnknown;
    }
}

std::string TEscapeCodesVT52Full::CodeToText(TEscapeCode code, const TParamList* params) const {
    const std::string esc(1, kEsc);
    switch (code) {
    case ecEnterAnsiMode: return esc + "<";
    // Without a list, or with any first entry but "0", the answer is G.
    case ecDesignateG0: return esc + (params && !params->empty() && (*params)[0] == "0" ? "F" : "G");
    default: return TEscapeCodesVT52::CodeToText(code, params);
    }
}

} // namespace cport
