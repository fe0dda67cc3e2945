/*
 * Runs a thread that sleeps until a ticket is requested, waits in tcdrain and reports that ticket
 * if the drain succeeded.
 */
#include "device/DrainWatch.h"

#include <cerrno>
#include <termios.h>

#include "device/DeviceTrace.h"

namespace cport {

void DrainWatch::Start(int fd, Drained drained) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Cleared before the thread starts, or the flag left by an earlier Stop would end it at
        // once.
        requested_ = stopping_ = false;
    }
    thread_.Start([this, fd, drained = std::move(drained)](const std::atomic<bool>& stop) {
        for (;;) {
            std::uint64_t ticket;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return requested_ || stopping_; });
                if (stopping_) return;
                requested_ = false;
                // Only the newest ticket is kept, so several requests made during one drain are
                // served by a single further drain.
                ticket = ticket_;
            }
            int rc;
            do {
                rc = tcdrain(fd);
                TraceDeviceCall("tcdrain", rc, rc < 0 ? errno : 0, "%d", fd);
            } while (rc < 0 && errno == EINTR && !stop);
            if (stop) return;
            if (rc == 0) drained(ticket);
        }
    });
}

void DrainWatch::Request(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_);
    ticket_ = ticket;
    requested_ = true;
    cv_.notify_one();
}

void DrainWatch::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        cv_.notify_one();
    }
    // The notify above ends a wait for requests; this ends a blocked tcdrain and joins.
    thread_.Stop();
}

} // namespace cport
