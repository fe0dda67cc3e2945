#pragma once
// Linux termios2 access: the only way to set any baud rate (BOTHER) in the same
// call as the rest of the line settings; standard rates keep their classic codes. Kept apart because the
// kernel's <asm/termbits.h> redefines what glibc's <termios.h> declares.
#include <cstdint>

namespace cport {

// The fields of a termios as plain numbers; flag and c_cc index values are the
// same in glibc and the kernel on Linux.
struct LineTermios {
    std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[19] = {};
    std::uint32_t ispeed = 0, ospeed = 0;
};

// Both return 0 or an errno.
int Termios2Get(int fd, LineTermios& out);
// Sets everything in one TCSETS2 with ispeed = ospeed = baud; a standard rate goes in as
// its classic code (B115200 ...), any other as BOTHER.
int Termios2SetWithRate(int fd, const LineTermios& in, std::uint32_t baud);
// Sets the fields exactly as Termios2Get read them, split input and output rates included.
int Termios2Set(int fd, const LineTermios& in);
// The CBAUD code of a rate: its classic code, or BOTHER for a rate that has none.
unsigned Termios2RateCode(std::uint32_t baud);

} // namespace cport
