// DCB -> termios translation, without any device.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "device/DcbToTermios.h"

using namespace cport;

namespace {

// The accepted starting point that every test edits: 9600 baud, 8 data bits, binary mode, no flow
// control. Parity and StopBits keep Dcb's own defaults, which the first table row expects to mean
// no parity and one stop bit.
Dcb Base() {
    Dcb d;
    d.DCBlength = 28;
    d.BaudRate = 9600;
    d.Flags = dcb::fBinary;
    d.ByteSize = 8;
    // The two characters have to differ, because equal ones are refused with 87 once fOutX is set.
    d.XonChar = 17;
    d.XoffChar = 19;
    return d;
}

// The value is shifted without a mask, so an out-of-range 3 still reaches the field for the
// refusal test. Callers OR the result in, which works because Base leaves these control bits at
// zero.
std::uint32_t Dtr(std::uint32_t v) {
    return v << dcb::fDtrControlShift;
}
std::uint32_t Rts(std::uint32_t v) {
    return v << dcb::fRtsControlShift;
}

// One edit to Base and the bits it must produce. Every bit in an On mask has to be set and every
// bit in an Off mask clear; a 0 mask checks nothing, so a row lists only the bits it cares about.
struct Row {
    const char* name;
    void (*edit)(Dcb&);
    tcflag_t cflagOn, cflagOff, iflagOn, iflagOff;
    // Unlike the masks, these two are compared as whole values, and only when at least one is
    // nonzero.
    int modemSet, modemClear;
};

} // namespace

TEST(DcbToTermios, AcceptedSettingsTranslate) {
    const Row rows[] = {
        {"8N1 defaults", [](Dcb&) {}, CS8 | CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS | CMSPAR, 0,
         INPCK | PARMRK | IXON | IXOFF | IXANY | ISTRIP | ICRNL | IGNPAR | BRKINT, 0, TIOCM_DTR | TIOCM_RTS},
        {"7 data bits, even", [](Dcb& d) { d.ByteSize = 7, d.Parity = EVENPARITY; }, CS7 | PARENB,
         PARODD | CMSPAR, 0, 0, 0, 0},
        {"6 data bits, odd", [](Dcb& d) { d.ByteSize = 6, d.Parity = ODDPARITY; }, CS6 | PARENB | PARODD,
         CMSPAR, 0, 0, 0, 0},
        {"mark", [](Dcb& d) { d.Parity = MARKPARITY; }, PARENB | CMSPAR | PARODD, 0, 0, 0, 0, 0},
        {"space", [](Dcb& d) { d.Parity = SPACEPARITY; }, PARENB | CMSPAR, PARODD, 0, 0, 0, 0},
        {"two stop bits", [](Dcb& d) { d.StopBits = TWOSTOPBITS; }, CSTOPB, 0, 0, 0, 0, 0},
        {"1.5 stop bits with 5 data bits", [](Dcb& d) { d.ByteSize = 5, d.StopBits = ONE5STOPBITS; },
         CS5 | CSTOPB, 0, 0, 0, 0, 0},
        {"parity check", [](Dcb& d) { d.Flags |= dcb::fParity, d.Parity = EVENPARITY; }, PARENB, 0,
         INPCK | PARMRK, IGNPAR, 0, 0},
        {"hardware handshake", [](Dcb& d) { d.Flags |= dcb::fOutxCtsFlow | Rts(RTS_CONTROL_HANDSHAKE); },
         CRTSCTS, 0, 0, 0, TIOCM_RTS, TIOCM_DTR},
        {"xon/xoff both ways", [](Dcb& d) { d.Flags |= dcb::fOutX | dcb::fInX; }, 0, CRTSCTS, IXON | IXOFF,
         IXANY, 0, 0},
        {"xon/xoff out only", [](Dcb& d) { d.Flags |= dcb::fOutX; }, 0, 0, IXON, IXOFF | IXANY, 0, 0},
        {"DTR and RTS raised", [](Dcb& d) { d.Flags |= Dtr(DTR_CONTROL_ENABLE) | Rts(RTS_CONTROL_ENABLE); },
         0, 0, 0, 0, TIOCM_DTR | TIOCM_RTS, 0},
        {"DTR raised, RTS low", [](Dcb& d) { d.Flags |= Dtr(DTR_CONTROL_ENABLE); }, 0, 0, 0, 0, TIOCM_DTR,
         TIOCM_RTS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Dcb d = Base();
        // Each row edits a fresh Base, so no setting leaks from one row to the next.
        r.edit(d);
        LineSettings s;
        // ASSERT, because the fields of s mean nothing to the checks below if the translation was
        // refused.
        ASSERT_EQ(DcbToTermios(d, s), 0);
        EXPECT_EQ(s.tio.c_cflag & r.cflagOn, r.cflagOn);
        EXPECT_EQ(s.tio.c_cflag & r.cflagOff, 0u);
        EXPECT_EQ(s.tio.c_iflag & r.iflagOn, r.iflagOn);
        EXPECT_EQ(s.tio.c_iflag & r.iflagOff, 0u);
        // Rows with 0 in both columns make no claim about the modem lines. Where one is given,
        // both sides are checked: the hardware handshake row wants RTS raised and DTR lowered,
        // since its DTR control bits are still zero.
        if (r.modemSet || r.modemClear) {
            EXPECT_EQ(s.modemSet, r.modemSet);
            EXPECT_EQ(s.modemClear, r.modemClear);
        }
        // Raw, non-blocking semantics hold for every row.
        EXPECT_EQ(s.tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(s.tio.c_oflag & OPOST, 0u);
        // With VMIN 1 and VTIME 0 a read completes as soon as one byte is there. VMIN 0 could let
        // a read with no data return 0, which looks the same as end of file.
        EXPECT_EQ(s.tio.c_cc[VMIN], 1);
        EXPECT_EQ(s.tio.c_cc[VTIME], 0);
    }
}

TEST(DcbToTermios, CarriesRateCharactersAndReceiveOptions) {
    Dcb d = Base();
    d.BaudRate = 250000; // no Bxxx constant: goes through termios2
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.EvtChar = '\n';
    d.ErrorChar = '?';
    // fErrorChar is set together with fParity here, since replacement depends on both; the end of
    // the test removes fParity alone.
    d.Flags |= dcb::fParity | dcb::fErrorChar | dcb::fNull | dcb::fInX;
    LineSettings s;
    ASSERT_EQ(DcbToTermios(d, s), 0);
    // The rate travels as a plain number beside the termios structure, so a rate without a
    // constant arrives unrounded.
    EXPECT_EQ(s.baud, 250000u);
    EXPECT_EQ(s.tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(s.tio.c_cc[VSTOP], 0x13);
    EXPECT_TRUE(s.parityCheck);
    EXPECT_TRUE(s.replaceErrors);
    EXPECT_EQ(s.errorChar, '?');
    EXPECT_TRUE(s.discardNull);
    EXPECT_EQ(s.evtChar, '\n');

    // The replacement character needs parity checking, as on Windows.
    d.Flags &= ~dcb::fParity;
    // The same s is passed again while it still holds replaceErrors as true, so the translation
    // must write the flag in both directions and not merely set it.
    ASSERT_EQ(DcbToTermios(d, s), 0);
    EXPECT_FALSE(s.replaceErrors);
}

// Two kinds of refusal are kept apart: 87 for values that are invalid or contradict each other, 50
// for valid DCB settings that cannot be carried over. Stop bits depend on the data bits: 1.5 goes
// with 5 data bits but not 8, and 2 is refused with 5. CTS flow and RTS handshake must come
// together because CRTSCTS switches both directions at once.
TEST(DcbToTermios, RefusesWhatTheLineCannotTake) {
    struct Refused {
        const char* name;
        void (*edit)(Dcb&);
        int code;
    } rows[] = {
        {"zero baud", [](Dcb& d) { d.BaudRate = 0; }, 87},
        {"4 data bits", [](Dcb& d) { d.ByteSize = 4; }, 87},
        {"9 data bits", [](Dcb& d) { d.ByteSize = 9; }, 87},
        {"parity 5", [](Dcb& d) { d.Parity = 5; }, 87},
        {"stop bits 3", [](Dcb& d) { d.StopBits = 3; }, 87},
        {"1.5 stop bits with 8 data bits", [](Dcb& d) { d.StopBits = ONE5STOPBITS; }, 87},
        {"2 stop bits with 5 data bits", [](Dcb& d) { d.ByteSize = 5, d.StopBits = TWOSTOPBITS; }, 87},
        {"xon equals xoff", [](Dcb& d) { d.Flags |= dcb::fOutX, d.XoffChar = d.XonChar; }, 87},
        {"not binary", [](Dcb& d) { d.Flags &= ~dcb::fBinary; }, 87},
        {"DTR control 3", [](Dcb& d) { d.Flags |= Dtr(3); }, 87},
        {"DSR flow", [](Dcb& d) { d.Flags |= dcb::fOutxDsrFlow; }, 50},
        {"DSR sensitivity", [](Dcb& d) { d.Flags |= dcb::fDsrSensitivity; }, 50},
        {"CTS flow without RTS handshake", [](Dcb& d) { d.Flags |= dcb::fOutxCtsFlow; }, 50},
        {"RTS handshake without CTS flow", [](Dcb& d) { d.Flags |= Rts(RTS_CONTROL_HANDSHAKE); }, 50},
    };
    for (const Refused& r : rows) {
        SCOPED_TRACE(r.name);
        Dcb d = Base();
        // The edit is the only departure from an accepted Dcb, so the code returned can be put
        // down to it.
        r.edit(d);
        LineSettings s;
        EXPECT_EQ(DcbToTermios(d, s), r.code);
    }
}

TEST(DcbToTermios, DtrHandshakeStartsRaisedWithTheLimits) {
    Dcb d = Base();
    d.Flags |= Dtr(DTR_CONTROL_HANDSHAKE);
    d.XonLim = 256;
    d.XoffLim = 128;
    LineSettings s;
    ASSERT_EQ(DcbToTermios(d, s), 0);
    EXPECT_TRUE(s.dtrHandshake);
    // Only the DTR bit is looked at, so this test says nothing about RTS.
    EXPECT_EQ(s.modemSet & TIOCM_DTR, TIOCM_DTR);
    // The limits differ from each other, so swapping them in the translation would show.
    EXPECT_EQ(s.xonLim, 256);
    EXPECT_EQ(s.xoffLim, 128);
}

TEST(DcbToTermios, RtsToggleAsksForTheDriversRs485Mode) {
    Dcb d = Base();
    d.Flags |= Rts(RTS_CONTROL_TOGGLE);
    LineSettings s;
    ASSERT_EQ(DcbToTermios(d, s), 0);
    EXPECT_TRUE(s.rtsToggle);
    // RTS must not be raised as a fixed level here, because in toggle mode the line follows
    // transmission.
    EXPECT_EQ(s.modemSet & TIOCM_RTS, 0);
}
