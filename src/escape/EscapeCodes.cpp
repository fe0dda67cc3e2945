#include "escape/EscapeCodes.h"

#include <charconv>

namespace cport {

int TEscapeCodes::ParamValue(int index, const TParamList* params) {
    if (params == nullptr || index < 1 || static_cast<size_t>(index) > params->size()) return 1;
    const std::string& text = (*params)[index - 1];
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but not a plus sign.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last) return 1;
    return value;
}

FeedResult TEscapeCodes::FeedSequenceByte(unsigned char ch) {
    if (!inEscape_) {
        if (ch == kEsc) {
            collected_.clear();
            inEscape_ = true;
            return frPending;
        }
        lastChar_ = ch;
        return frChar;
    }
    if (controlsInSequence_ && ch < 32 && ch != kEsc) {
        if (ch == 24 || ch == 26) { // CAN, SUB: the sequence is dropped
            inEscape_ = false;
            paramList_.clear();
            Cancelled();
        }
        lastChar_ = ch;
        return frChar;
    }
    // An ESC inside a sequence is collected like any byte; it does not restart it.
    collected_ += static_cast<char>(ch);
    TEscapeCode code = Decide();
    if (code == ecNotCompleted) return frPending;
    lastCode_ = code;
    inEscape_ = false;
    return frCode;
}

} // namespace cport
