#include "device/Termios2.h"

// Kernel headers only: glibc's <termios.h> must not be seen in this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace cport {

static_assert(sizeof(LineTermios::cc) == NCCS, "kernel termios2 c_cc size");

int Termios2Get(int fd, LineTermios& out) {
    struct termios2 t {};
    int rc;
    do
        rc = ioctl(fd, TCGETS2, &t);
    while (rc < 0 && errno == EINTR);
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

int Termios2SetWithRate(int fd, const LineTermios& in, std::uint32_t baud) {
    struct termios2 t {};
    t.c_iflag = in.iflag;
    t.c_oflag = in.oflag;
    // Input speed follows output speed when the CIBAUD bits are clear.
    t.c_cflag = (in.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER;
    t.c_lflag = in.lflag;
    t.c_line = in.line;
    std::memcpy(t.c_cc, in.cc, sizeof in.cc);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    int rc;
    do
        rc = ioctl(fd, TCSETS2, &t);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

} // namespace cport
