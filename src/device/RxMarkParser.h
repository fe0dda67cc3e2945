#pragma once
// Turns the bytes a tty in PARMRK mode delivers into received data plus the
// line errors and events Windows reports. In that mode a literal FF arrives as
// FF FF, a byte X with a parity or framing error as FF 00 X, and a break as
// FF 00 00. Marks may be split across reads; the parser keeps its place.
#include <cstddef>
#include <cstdint>

namespace cport {

struct RxOptions {
    bool marked = true;         // the tty marks (PARMRK); otherwise FF is plain data
    bool replaceErrors = false; // a bad byte becomes errorChar
    std::uint8_t errorChar = 0;
    bool discardNull = false; // drop 0x00 data bytes (after mark parsing)
    std::uint8_t evtChar = 0; // seeing it in the data raises EV_RXFLAG
};

struct RxParseResult {
    std::size_t produced = 0; // data bytes written to out
    std::uint32_t errors = 0; // CE_RXPARITY, CE_BREAK
    std::uint32_t events = 0; // EV_RXFLAG, EV_ERR, EV_BREAK
};

class RxMarkParser {
public:
    void SetOptions(const RxOptions& o) { opt_ = o; }
    // `out` needs room for n + 1 bytes (a stray FF held from the last call) and must not overlap `in`.
    RxParseResult Feed(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
    void Reset() { state_ = State::Plain; }

private:
    enum class State { Plain, Mark, MarkZero };
    void Emit(std::uint8_t b, std::uint8_t* out, RxParseResult& r) const;

    RxOptions opt_;
    State state_ = State::Plain;
};

} // namespace cport
