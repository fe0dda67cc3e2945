#pragma once
// EV_TXEMPTY without polling: once output has been handed to the tty, a helper
// thread waits in tcdrain() until the driver has sent it, then reports the
// ticket it was given; the device drops the report if a newer write started.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/InterruptibleThread.h"

namespace cport {

class DrainWatch {
public:
    using Drained = std::function<void(std::uint64_t ticket)>;

    void Start(int fd, Drained drained);
    // Any thread; a request made while a drain runs is served after it.
    void Request(std::uint64_t ticket);
    void Stop();

private:
    InterruptibleThread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool requested_ = false, stopping_ = false;
    std::uint64_t ticket_ = 0;
};

} // namespace cport
