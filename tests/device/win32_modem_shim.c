/* Loaded into Wine (LD_PRELOAD) by the Win32 device's test. A pty has no modem lines, and
 * Wine's serial layer then fails GetCommModemStatus (50) and ends every WaitCommEvent with
 * 995. Here the two ioctls it asks on a pty answer as a cable with its lines up and no line
 * changes counted; every other call, and these on a real port, go to the system. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int r = real(fd, request, arg);
    if (r == 0 || (errno != ENOTTY && errno != EINVAL && errno != EIO)) return r;
    if (request == TIOCMGET) {
        *(int*)arg = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        return 0;
    }
    if (request == TIOCGICOUNT) {
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        return 0;
    }
    return r;
}
