#pragma once
// A helper thread that sits in one blocking kernel call (TIOCMIWAIT, tcdrain).
// Closing the fd does not wake such a call, and with SA_RESTART the call just
// restarts; so Stop sets a flag and sends a signal whose handler is installed
// without SA_RESTART, again and again until the thread has left its body (a
// signal that lands just before the call starts would otherwise be lost).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cport {

class InterruptibleThread {
public:
    InterruptibleThread() = default;
    InterruptibleThread(const InterruptibleThread&) = delete;
    InterruptibleThread& operator=(const InterruptibleThread&) = delete;
    ~InterruptibleThread() { Stop(); }

    // The body gets the stop flag; a blocking call it makes returns EINTR once Stop begins.
    void Start(std::function<void(const std::atomic<bool>& stop)> body);
    // Any thread but the helper itself; returns after the body has returned. Safe to repeat.
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool finished_ = false;
};

} // namespace cport
