#pragma once
// Watches the modem lines without polling: a helper thread blocked in
// TIOCMIWAIT, then TIOCGICOUNT (counter deltas also catch toggles the level
// snapshot missed) or, without counters, TIOCMGET compared with the last levels.
// Drivers without TIOCMIWAIT (ptys, some USB bridges) give no line events.
#include <cstdint>
#include <functional>

#include "device/InterruptibleThread.h"

namespace cport {

class ModemWatch {
public:
    // Called on the helper thread: EV_CTS/DSR/RLSD/RING bits (errors stay 0: line errors
    // are found by the receive path), and whether the device went away.
    using Report = std::function<void(std::uint32_t events, std::uint32_t errors, bool gone)>;

    void Start(int fd, Report report);
    void Stop() { thread_.Stop(); }

private:
    InterruptibleThread thread_;
};

// Counter deltas as events and errors; shared with the receive path, which checks
// the counters when data arrives.
struct LineCounters {
    std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0, frame = 0, parity = 0, overrun = 0, brk = 0,
                  bufOverrun = 0;
};
// 0 or an errno (ENOTTY: the driver keeps no counters).
int ReadLineCounters(int fd, LineCounters& out);
void CounterDeltas(const LineCounters& before, const LineCounters& now, std::uint32_t& events,
                   std::uint32_t& errors);

} // namespace cport
