#include "escape/EscapeCodesVT100Full.h"

namespace cport {

TEscapeCode TEscapeCodesVT100Full::Decide() {
    const TEscapeCode code = TEscapeCodesVT100::Decide();
    return code == ecUnknown ? DecideBeyond() : code;
}

TEscapeCode TEscapeCodesVT100Full::DecideBeyond() {
    if (inControlSequence_) {
        const char final = collected_.back();
        // A sequence cut at the length cap ends in no letter and stays unknown.
        const bool none = paramList_.empty();
        const char first = none ? 0 : paramList_[0][0];
        switch (final) {
        case 'r': return ecSetMargins; // DECSTBM - set top and bottom margins
        case 'J':                      // ED 1 - erase from the start of the screen
            // The designed decision emptied the list; read the text again.
            if (collected_.size() == 3 && collected_[1] == '1') return ecEraseScreenTo;
            return ecUnknown;
        case 'K': // EL 1 - erase from the start of the line
            if (collected_.size() == 3 && collected_[1] == '1') return ecEraseLineTo;
            return ecUnknown;
        case 'x': // DECREQTPARM - request terminal parameters, or the report
            if (none ||
                (paramList_.size() == 1 && (first == '0' || first == '1') && paramList_[0].size() == 1))
                return ecQueryTermParams;
            if (first == '2' || first == '3') return ecReportTermParams;
            return ecUnknown;
        default: return ecUnknown;
        }
    }
    if (collected_.size() == 1) {
        switch (collected_[0]) {
        case 'D': return ecIndex;           // IND - index
        case 'E': return ecNextLine;        // NEL - next line
        case 'M': return ecReverseLineFeed; // RI - reverse index
        case 'Z': return ecIdentify;        // DECID - identify terminal
        default: return ecUnknown;
        }
    }
    if (collected_.size() == 2 && (collected_[0] == '(' || collected_[0] == ')')) { // SCS
        paramList_.assign({collected_.substr(1)});
        return collected_[0] == '(' ? ecDesignateG0 : ecDesignateG1;
    }
    return ecUnknown;
}

std::string TEscapeCodesVT100Full::CodeToText(TEscapeCode code, const TParamList* params) const {
    const std::string esc(1, kEsc);
    switch (code) {
    case ecIndex: return esc + "D";
    case ecNextLine: return esc + "E";
    case ecReverseLineFeed: return esc + "M";
    case ecDesignateG0:
    case ecDesignateG1: {
        const std::string set = params && !params->empty() && (*params)[0].size() == 1 ? (*params)[0] : "B";
        return esc + (code == ecDesignateG0 ? "(" : ")") + set;
    }
    case ecSetMargins:
        return esc + "[" + std::to_string(ParamValue(1, params)) + ";" +
               std::to_string(ParamValue(2, params)) + "r";
    case ecEraseLineTo: return esc + "[1K";
    case ecEraseScreenTo: return esc + "[1J";
    case ecQueryTermParams: return esc + "[x";
    case ecReportTermParams: {
        // The fields as given, each read as a number: 2 or 3 first.
        std::string text = esc + "[";
        const size_t n = params ? params->size() : 0;
        for (size_t i = 1; i <= std::max<size_t>(n, 1); ++i) {
            if (i > 1) text += ';';
            text += std::to_string(i == 1 && n == 0 ? 2 : ParamValue(int(i), params));
        }
        return text + "x";
    }
    default: return TEscapeCodesVT100::CodeToText(code, params);
    }
}

} // namespace cport
