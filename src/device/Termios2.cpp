/*
 * Reads and writes a tty's line settings through the kernel's termios2 ioctls, copying field by
 * field between the kernel structure and LineTermios. Termios2SetWithRate builds on Termios2Set:
 * it patches the rate into a copy of the settings and sends that in one call.
 */
#include "device/Termios2.h"

// Kernel headers only: glibc's <termios.h> must not be seen in this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

#include "platform/RetryOnEintr.h"

namespace cport {

// Both memcpy calls below take their length from LineTermios::cc, so a differing kernel array
// would be overrun or partly copied.
static_assert(sizeof(LineTermios::cc) == NCCS, "kernel termios2 c_cc size");

namespace {

// The classic rate codes: tools show them, and drivers that know no other are served.
struct RateCode {
    std::uint32_t baud;
    unsigned code;
};
constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

// Only an exact match counts: 115200 gives B115200, while 250000 gives BOTHER. A rate of 0 also
// gives BOTHER, since the table has no B0.
unsigned Termios2RateCode(std::uint32_t baud) {
    for (const RateCode& r : kRateCodes)
        if (r.baud == baud) return r.code;
    return BOTHER;
}

int Termios2Get(int fd, LineTermios& out) {
    struct termios2 t {};
    const int rc = RetryOnEintr([&] { return ioctl(fd, TCGETS2, &t); });
    // On failure the caller's structure is left untouched.
    if (rc < 0) return errno;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    out.line = t.c_line;
    std::memcpy(out.cc, t.c_cc, sizeof out.cc);
    out.ispeed = t.c_ispeed;
    out.ospeed = t.c_ospeed;
    return 0;
}

int Termios2Set(int fd, const LineTermios& in) {
    struct termios2 t {};
    t.c_iflag = in.iflag;
    t.c_oflag = in.oflag;
    t.c_cflag = in.cflag;
    t.c_lflag = in.lflag;
    t.c_line = in.line;
    std::memcpy(t.c_cc, in.cc, sizeof in.cc);
    t.c_ispeed = in.ispeed;
    t.c_ospeed = in.ospeed;
    const int rc = RetryOnEintr([&] { return ioctl(fd, TCSETS2, &t); });
    return rc < 0 ? errno : 0;
}

int Termios2SetWithRate(int fd, const LineTermios& in, std::uint32_t baud) {
    // Works on a copy, so the caller's settings keep their own rate.
    LineTermios t = in;
    // Input speed follows output speed when the CIBAUD bits are clear.
    t.cflag = (in.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | Termios2RateCode(baud);
    // With BOTHER the kernel takes the rate from these numeric fields, so they must be set along
    // with the code.
    t.ispeed = t.ospeed = baud;
    return Termios2Set(fd, t);
}

} // namespace cport
