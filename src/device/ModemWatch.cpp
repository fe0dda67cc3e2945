/*
 * Turns modem line changes on an open descriptor into EV_* bits for a callback. The helper thread
 * takes a baseline of counters and levels, reads both again after each completed wait, merges the
 * differences into one report and makes the new readings the baseline. Baseline and callback live
 * inside the thread's body, so no lock guards them. The descriptor must stay open until Stop has
 * returned, since the body keeps using its number.
 */
#include "device/ModemWatch.h"

#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "device/DeviceRecords.h"
#include "device/DeviceTrace.h"
#include "platform/RetryOnEintr.h"

namespace cport {

int ReadLineCounters(int fd, LineCounters& out) {
    serial_icounter_struct ic{};
    const int rc = RetryOnEintr([&] { return ioctl(fd, TIOCGICOUNT, &ic); });
    if (rc < 0) return errno;
    out.cts = ic.cts;
    out.dsr = ic.dsr;
    out.rng = ic.rng;
    out.dcd = ic.dcd;
    out.frame = ic.frame;
    out.parity = ic.parity;
    out.overrun = ic.overrun;
    out.brk = ic.brk;
    out.bufOverrun = ic.buf_overrun;
    return 0;
}

// Both masks are only added to, so the caller clears them first. The test is for inequality, not
// growth, so a counter that wraps still counts as changed; cts going from 5 to 8 gives one EV_CTS,
// not three.
void CounterDeltas(const LineCounters& a, const LineCounters& b, std::uint32_t& events,
                   std::uint32_t& errors) {
    if (b.cts != a.cts) events |= EV_CTS;
    if (b.dsr != a.dsr) events |= EV_DSR;
    if (b.dcd != a.dcd) events |= EV_RLSD;
    if (b.rng != a.rng) events |= EV_RING;
    if (b.frame != a.frame) errors |= CE_FRAME, events |= EV_ERR;
    if (b.parity != a.parity) errors |= CE_RXPARITY, events |= EV_ERR;
    if (b.overrun != a.overrun) errors |= CE_OVERRUN, events |= EV_ERR;
    if (b.bufOverrun != a.bufOverrun) errors |= CE_RXOVER;
    if (b.brk != a.brk) errors |= CE_BREAK, events |= EV_BREAK;
}

namespace {
int ModemLevels(int fd, int& bits) {
    const int rc = RetryOnEintr([&] { return ioctl(fd, TIOCMGET, &bits); });
    return rc < 0 ? errno : 0;
}
} // namespace

void ModemWatch::Start(int fd, Report report) {
    thread_.Start([fd, report = std::move(report)](const std::atomic<bool>& stop) {
        LineCounters counters;
        const bool haveCounters = ReadLineCounters(fd, counters) == 0;
        int levels = 0;
        if (ModemLevels(fd, levels) != 0) return; // no modem lines at all
        const int watched = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;
        while (!stop) {
            // Not wrapped in RetryOnEintr: the EINTR from Stop's signal has to come back here so
            // that the loop tests `stop` again.
            const int rc = ioctl(fd, TIOCMIWAIT, watched);
            const int err = rc < 0 ? errno : 0;
            TraceDeviceCall("ioctl", rc, err, "%d, TIOCMIWAIT", fd);
            if (rc < 0) {
                if (err == EINTR) continue;
                if (err == EIO || err == ENODEV || err == ENXIO) report(0, 0, true);
                return; // ENOTTY, EINVAL: the driver cannot wait for line changes
            }
            std::uint32_t events = 0, errors = 0;
            int now = 0;
            ModemLevels(fd, now);
            LineCounters next;
            if (haveCounters && ReadLineCounters(fd, next) == 0) {
                CounterDeltas(counters, next, events, errors);
                // Line errors are the receive path's: it checks the counters as data arrives.
                events &= EV_CTS | EV_DSR | EV_RLSD | EV_RING;
                errors = 0;
                // Moves on only after a successful read, so changes missed by a failed one show up
                // at the next wake.
                counters = next;
            }
            // With CTS and DSR up before and DSR alone now, only the CTS bit remains.
            const int changed = now ^ levels;
            if (changed & TIOCM_CTS) events |= EV_CTS;
            if (changed & TIOCM_DSR) events |= EV_DSR;
            if (changed & TIOCM_CD) events |= EV_RLSD;
            if ((changed & TIOCM_RNG) && !(now & TIOCM_RNG)) events |= EV_RING; // trailing edge, as Windows
            levels = now;
            if (events | errors) report(events, errors, false);
        }
    });
}

} // namespace cport
