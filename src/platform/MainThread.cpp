#include "platform/MainThread.h"

#include "platform/ErrorDisplay.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace cport {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<unsigned long long, std::function<void()>>> work; // numbered as queued
    unsigned long long queued = 0;
    MainThreadWakeup wakeup;
    unsigned long generation = 0; // bumped by NotifyMainThread and each queued item
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

void Push(std::function<void()> fn) {
    Queue& q = TheQueue();
    MainThreadWakeup wake;
    {
        std::lock_guard lock(q.mutex);
        q.work.emplace_back(++q.queued, std::move(fn));
        ++q.generation;
        wake = q.wakeup;
    }
    q.changed.notify_all();
    if (wake) wake();
}

} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == kMainThread;
}

MainThreadWakeup SetMainThreadWakeup(MainThreadWakeup wakeup) {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    std::swap(q.wakeup, wakeup);
    return wakeup;
}

void Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    Push([call, &fn] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(call->mutex);
        call->error = std::move(error);
        call->finished = true;
        call->done.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->done.wait(lock, [&] { return call->finished; });
    // The exception changes hands under the lock and is referred to from this thread alone
    // afterwards: its count is not shared with the main thread dropping its copy of `call`.
    std::exception_ptr error = std::move(call->error);
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

void QueueOnMainThread(std::function<void()> fn) {
    Push(std::move(fn));
}

namespace {

// Serves work numbered up to `last`, in order; a piece of work may serve the queue itself.
bool Serve(unsigned long long last) {
    Queue& q = TheQueue();
    bool ran = false;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty() || q.work.front().first > last) return ran;
            fn = std::move(q.work.front().second);
            q.work.pop_front();
        }
        ran = true;
        // Queued work has nobody to report to; what it throws goes to the error display.
        Guarded(fn);
    }
}

} // namespace

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    return Serve(std::numeric_limits<unsigned long long>::max());
}

bool CheckSynchronizeQueued() {
    if (!IsMainThread()) return false;
    Queue& q = TheQueue();
    unsigned long long last;
    {
        std::lock_guard lock(q.mutex);
        last = q.queued;
    }
    return Serve(last);
}

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    Queue& q = TheQueue();
    const bool serve = IsMainThread();
    for (;;) {
        unsigned long seen;
        {
            std::lock_guard lock(q.mutex);
            seen = q.generation;
        }
        // What was queued so far, then done() again: workers that keep queuing more (a
        // flooded port) never keep the wait from seeing its condition.
        if (serve) CheckSynchronizeQueued();
        if (done()) return true;
        if (!forever && Clock::now() >= deadline) return false; // also while work keeps coming
        std::unique_lock lock(q.mutex);
        auto ready = [&] { return q.generation != seen; };
        if (forever) {
            q.changed.wait(lock, ready);
        } else if (!q.changed.wait_until(lock, deadline, ready)) {
            lock.unlock();
            if (serve) CheckSynchronizeQueued();
            return done();
        }
    }
}

void NotifyMainThread() {
    Queue& q = TheQueue();
    {
        std::lock_guard lock(q.mutex);
        ++q.generation;
    }
    q.changed.notify_all();
}

} // namespace cport
