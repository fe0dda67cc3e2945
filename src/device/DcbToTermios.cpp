#include "device/DcbToTermios.h"

#include <sys/ioctl.h>

namespace cport {

namespace {
tcflag_t SizeFlag(std::uint8_t bits) {
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}
} // namespace

int DcbToTermios(const Dcb& dcb, LineSettings& out) {
    out = LineSettings{};
    const std::uint32_t f = dcb.Flags;
    if (dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return ERROR_INVALID_PARAMETER;
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
    // Windows' own rule: 1.5 stop bits only with 5 data bits, 2 never with 5.
    if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
    if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
    if ((f & (dcb::fOutX | dcb::fInX)) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;
    if (!(f & dcb::fBinary)) return ERROR_INVALID_PARAMETER; // Windows has no text mode either

    const std::uint32_t dtr = dcb::DtrControl(dcb), rts = dcb::RtsControl(dcb);
    if (dtr > DTR_CONTROL_HANDSHAKE) return ERROR_INVALID_PARAMETER;
    // Termios has no DSR flow or DSR sensitivity. (DTR handshake the device does itself.)
    if (f & (dcb::fOutxDsrFlow | dcb::fDsrSensitivity)) return ERROR_NOT_SUPPORTED;
    // CRTSCTS always works both ways; one direction alone cannot be had.
    const bool ctsFlow = (f & dcb::fOutxCtsFlow) != 0;
    if (ctsFlow != (rts == RTS_CONTROL_HANDSHAKE)) return ERROR_NOT_SUPPORTED;

    termios& t = out.tio;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | HUPCL | SizeFlag(dcb.ByteSize);
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB; // with CS5 the UART sends 1.5
    switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    out.markSpace = dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY;
    if (ctsFlow) t.c_cflag |= CRTSCTS;

    // With parity checking a bad byte X arrives as FF 00 X, a break as FF 00 00 and a
    // literal FF doubled; the receive path parses these. Without it the line discipline
    // takes its raw path (marking costs it a tenfold slowdown) and breaks are counted by
    // the driver where it keeps counters.
    t.c_iflag &=
        ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IXON | IXOFF | INPCK | PARMRK);
    if (f & dcb::fParity) t.c_iflag |= INPCK | PARMRK;
    if (f & dcb::fOutX) t.c_iflag |= IXON; // never IXANY: Windows resumes on XON only
    if (f & dcb::fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // The fd is non-blocking: "no data" is EAGAIN and read() == 0 means hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    out.baud = dcb.BaudRate;

    // With handshake DTR starts raised: the queue is empty.
    (dtr == DTR_CONTROL_DISABLE ? out.modemClear : out.modemSet) |= TIOCM_DTR;
    out.dtrHandshake = dtr == DTR_CONTROL_HANDSHAKE;
    out.xonLim = dcb.XonLim;
    out.xoffLim = dcb.XoffLim;
    if (rts == RTS_CONTROL_TOGGLE) {
        out.rtsToggle = true;
        out.modemClear |= TIOCM_RTS; // the driver raises it while sending
    } else {
        (rts == RTS_CONTROL_DISABLE ? out.modemClear : out.modemSet) |= TIOCM_RTS;
    }

    out.parityCheck = (f & dcb::fParity) != 0;
    out.replaceErrors = out.parityCheck && (f & dcb::fErrorChar);
    out.errorChar = static_cast<std::uint8_t>(dcb.ErrorChar);
    out.discardNull = (f & dcb::fNull) != 0;
    out.evtChar = static_cast<std::uint8_t>(dcb.EvtChar);
    out.abortOnError = (f & dcb::fAbortOnError) != 0;
    return 0;
}

} // namespace cport
