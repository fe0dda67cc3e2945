#pragma once
// Recording sink for escape sequence decoders: bytes in, a log of what came out.
// The log is taken as the terminal takes it: ParamList is read and then emptied
// after every completed code.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "escape/EscapeCodes.h"
#include "escape/EscapeJson.h"

namespace cport::test {

struct DecoderEvent {
    bool isChar = false;
    unsigned char ch = 0;
    TEscapeCode code = ecUnknown;
    std::string collected;
    TParamList params;

    bool operator==(const DecoderEvent&) const = default;
};

inline DecoderEvent Ch(unsigned char ch) {
    return {true, ch, ecUnknown, {}, {}};
}
inline DecoderEvent Code(TEscapeCode code, std::string collected, TParamList params = {}) {
    return {false, 0, code, std::move(collected), std::move(params)};
}

inline std::ostream& operator<<(std::ostream& os, const DecoderEvent& e) {
    if (e.isChar) return os << "char " << int(e.ch);
    os << e.code << ' ' << JsonBytes(e.collected) << " [";
    for (size_t i = 0; i < e.params.size(); ++i)
        os << (i ? ", " : "") << JsonBytes(e.params[i]);
    return os << ']';
}

using DecoderLog = std::vector<DecoderEvent>;

// One row of a decoder table: these bytes give this log.
struct DecodeCase {
    std::string input;
    DecoderLog expected;
};

inline void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << JsonBytes(c.input);
}

// Appends to `log` what `decoder` makes of `bytes`.
inline void Feed(TEscapeCodes& decoder, std::string_view bytes, DecoderLog& log) {
    for (char c : bytes) {
        switch (decoder.FeedChar(static_cast<unsigned char>(c))) {
        case frChar: log.push_back(Ch(decoder.LastChar())); break;
        case frCode:
            log.push_back(Code(decoder.LastCode(), decoder.Collected(), decoder.ParamList()));
            decoder.ParamList().clear();
            break;
        case frPending: break;
        }
    }
}

// The log of `bytes` through a fresh decoder of type D.
template <typename D> DecoderLog Decode(std::string_view bytes) {
    D decoder;
    DecoderLog log;
    Feed(decoder, bytes, log);
    return log;
}

} // namespace cport::test
