#pragma once
// Base of the escape sequence decoders. A decoder takes received bytes one at a
// time and tells plain characters from completed sequences; in the other
// direction it gives the text its kind of terminal sends for a code.
//
// Contract for the owner (the terminal, or anything else feeding bytes): call
// FeedChar for every byte, read LastChar after frChar or LastCode, Collected and
// ParamList after frCode, and empty ParamList once the code is handled. A decoder
// accepts every byte, never throws and keeps a bounded amount of state. It is not
// thread-safe; one thread feeds it.
#include <string>
#include <vector>

#include "escape/EscapeCode.h"

namespace cport {

// Answer of FeedChar.
enum FeedResult {
    frChar,    // a plain character, now in LastChar
    frCode,    // a sequence has just been completed, its code is in LastCode
    frPending, // the byte opened a sequence or was taken into the open one
};

using TParamList = std::vector<std::string>;

inline constexpr char kEsc = 27;

class TEscapeCodes {
public:
    TEscapeCodes() = default;
    virtual ~TEscapeCodes() = default;
    TEscapeCodes(const TEscapeCodes&) = delete;
    TEscapeCodes& operator=(const TEscapeCodes&) = delete;

    virtual FeedResult FeedChar(unsigned char ch) = 0;
    // The text this kind of terminal sends for `code`; params may be null. "" when it has none.
    virtual std::string CodeToText(TEscapeCode code, const TParamList* params) const = 0;

    // Entry `index` (from 1) read as a decimal integer with optional sign; 1 when the list
    // is null, too short, or the entry is not exactly such a number (or does not fit an int).
    static int ParamValue(int index, const TParamList* params);

    unsigned char LastChar() const { return lastChar_; }
    TEscapeCode LastCode() const { return lastCode_; }
    // The bytes after the ESC that opened the current or last sequence, ESC not included.
    const std::string& Collected() const { return collected_; }
    const TParamList& ParamList() const { return paramList_; }
    TParamList& ParamList() { return paramList_; }

    bool InEscape() const { return inEscape_; }

protected:
    // The framing every decoder shares: outside a sequence a byte is a plain character and
    // ESC opens one; inside, every byte (ESC too) is collected until Decide completes it.
    FeedResult FeedSequenceByte(unsigned char ch);
    // Called with the collected bytes after each one; ecNotCompleted while more must come.
    virtual TEscapeCode Decide() = 0;
    // An open sequence was cancelled (CAN or SUB, with controlsInSequence_).
    virtual void Cancelled() {}

    // Set by decoders that act on a control character inside an open sequence, as a VT100
    // does: it is answered as a plain character and not collected; CAN and SUB cancel the
    // sequence. Off, every byte of an open sequence is collected (the designed decoders).
    bool controlsInSequence_ = false;

    bool inEscape_ = false;
    unsigned char lastChar_ = 0;
    TEscapeCode lastCode_ = ecUnknown;
    std::string collected_;
    TParamList paramList_;
};

} // namespace cport
