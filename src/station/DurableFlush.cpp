/*
 * Request queues work under `mu_`; the worker thread swaps the whole list out, flushes each
 * descriptor once without holding the lock, then queues one main-thread task that runs the
 * completions in request order. `wake_` serves both directions: work or quit for the worker, idle
 * for WaitIdle.
 */
#include "station/DurableFlush.h"

#include <cerrno>
#include <map>

#include "platform/MainThread.h"
#include "platform/RetryOnEintr.h"

TDurableFlush::TDurableFlush(std::function<int(int fd)> flush)
    : flush_(std::move(flush)), thread_([this] { Serve(); }) {}

TDurableFlush::~TDurableFlush() {
    *alive_ = false; // on the main thread, as every completion runs
    {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TDurableFlush::Request(int fd, std::function<void(int error)> done) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        waiting_.push_back({fd, std::move(done)});
    }
    wake_.notify_all();
}

void TDurableFlush::WaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void TDurableFlush::Serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        // Quit wins over waiting requests: those still listed are neither flushed nor completed.
        if (quit_) return;
        // Everything asked for up to now shares one flush per file.
        std::vector<TWaiter> batch;
        batch.swap(waiting_);
        busy_ = true;
        lock.unlock();
        std::map<int, int> results;
        for (const TWaiter& w : batch) {
            if (results.count(w.fd)) continue;
            const int r = cport::RetryOnEintr([&] { return flush_(w.fd); });
            // A failure that left errno at 0 becomes EIO, so it cannot pass for success.
            results[w.fd] = r == 0 ? 0 : errno ? errno : EIO;
        }
        std::weak_ptr<bool> alive = alive_;
        cport::QueueOnMainThread([alive, batch = std::move(batch), results = std::move(results)] {
            for (const TWaiter& w : batch) {
                // Looked at before each completion, since one of them may destroy this object,
                // which drops the rest.
                const std::shared_ptr<bool> on = alive.lock();
                if (!on || !*on) return;
                w.done(results.at(w.fd));
            }
        });
        lock.lock();
        busy_ = false;
        // The completions were queued before `busy_` cleared, so they are already in the queue
        // when WaitIdle returns.
        wake_.notify_all();
    }
}
