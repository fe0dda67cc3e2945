#include "device/InterruptibleThread.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

namespace cport {

namespace {
int KickSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 4;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the blocked call must return EINTR
        sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}
} // namespace

void InterruptibleThread::Start(std::function<void(const std::atomic<bool>& stop)> body) {
    Stop();
    KickSignal();
    stop_ = false;
    finished_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
        // The mask is inherited from whoever opened the port; the kick must get through.
        sigset_t kick;
        sigemptyset(&kick);
        sigaddset(&kick, KickSignal());
        pthread_sigmask(SIG_UNBLOCK, &kick, nullptr);
        body(stop_);
        std::lock_guard<std::mutex> lock(m_);
        finished_ = true;
        cv_.notify_all();
    });
}

void InterruptibleThread::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const int sig = KickSignal();
    std::unique_lock<std::mutex> lock(m_);
    while (!finished_) {
        pthread_kill(thread_.native_handle(), sig);
        // Repeat the kick until acknowledged: the first one may land before the call blocks.
        cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return finished_; });
    }
    lock.unlock();
    thread_.join();
}

} // namespace cport
