/*
 * Splits a tty's byte stream into data bytes, error flags and event flags. Feed runs a three-state
 * machine over the marks and passes data through Emit, which filters nulls and checks for the
 * event character. The state outlives the call, so FF ending one buffer and 00 41 opening the next
 * still make one bad byte.
 */
#include "device/RxMarkParser.h"

#include "device/DeviceRecords.h"

namespace cport {

// The null check comes first: a discarded 00 raises no EV_RXFLAG, even when evtChar is 0.
void RxMarkParser::Emit(std::uint8_t b, std::uint8_t* out, RxParseResult& r) const {
    if (b == 0 && opt_.discardNull) return;
    if (b == opt_.evtChar) r.events |= EV_RXFLAG;
    out[r.produced++] = b;
}

RxParseResult RxMarkParser::Feed(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    RxParseResult r;
    if (!opt_.marked) {
        for (std::size_t i = 0; i < n; ++i)
            Emit(in[i], out, r);
        return r;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        switch (state_) {
        case State::Plain:
            if (b == 0xFF)
                state_ = State::Mark;
            else
                Emit(b, out, r);
            break;
        case State::Mark:
            if (b == 0x00) {
                state_ = State::MarkZero;
            } else {
                // FF FF is a literal FF; anything else after FF cannot come from the
                // line discipline, so keep both bytes rather than lose one.
                Emit(0xFF, out, r);
                if (b != 0xFF) Emit(b, out, r);
                state_ = State::Plain;
            }
            break;
        case State::MarkZero:
            state_ = State::Plain;
            if (b == 0x00) {
                r.errors |= CE_BREAK;
                r.events |= EV_BREAK;
            } else {
                r.errors |= CE_RXPARITY;
                r.events |= EV_ERR;
                // With replaceErrors off, FF 00 41 yields 41. A replacement also passes through
                // Emit, so an errorChar of 0 is dropped under discardNull.
                Emit(opt_.replaceErrors ? opt_.errorChar : b, out, r);
            }
            break;
        }
    }
    return r;
}

} // namespace cport
