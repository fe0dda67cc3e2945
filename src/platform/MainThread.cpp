/*
 * Carries work from other threads to the main thread through one locked queue. Synchronize and
 * QueueOnMainThread both push to it; the first waits for the result, the second does not. The main
 * thread must run CheckSynchronize, ServeQueued or ServeUntil for the work to happen, and the
 * wakeup hook can prompt it to. ServeUntil sleeps on the queue's generation count, which pushes
 * and NotifyMainThread raise.
 */
#include "platform/MainThread.h"

#include "platform/ErrorDisplay.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace cport {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    MainThreadWakeup wakeup;
    unsigned long generation = 0; // bumped by NotifyMainThread and each queued item
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

void Push(std::function<void()> fn) {
    Queue& q = TheQueue();
    // Copied under the lock but called after it, so the hook may use the queue itself without a
    // deadlock.
    MainThreadWakeup wake;
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(fn));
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
    // Waiting here for the main thread would be waiting for itself, so the call runs directly and
    // its exceptions reach the caller as they are.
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
    // `fn` may be held by reference because the caller stays in this function until it has run;
    // `call` is shared, as the main thread may still be using it when the caller leaves.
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

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    Queue& q = TheQueue();
    bool ran = false;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty()) return ran;
            // Taken out under the lock and run without it, so the work can queue more; the loop
            // runs that too before it returns.
            fn = std::move(q.work.front());
            q.work.pop_front();
        }
        ran = true;
        // Queued work has nobody to report to; what it throws goes to the error display.
        Guarded(fn);
    }
}

bool ServeQueued() {
    if (!IsMainThread()) return false;
    Queue& q = TheQueue();
    size_t left;
    {
        std::lock_guard lock(q.mutex);
        // Only as many items as wait now are run, so work that queues itself again cannot hold the
        // caller here.
        left = q.work.size();
    }
    const bool ran = left > 0;
    for (; left > 0; --left) {
        std::function<void()> fn;
        {
            std::lock_guard lock(q.mutex);
            // An item may itself serve the queue and leave fewer than were counted.
            if (q.work.empty()) break;
            fn = std::move(q.work.front());
            q.work.pop_front();
        }
        Guarded(fn);
    }
    return ran;
}

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Kept apart because adding the largest duration to the current time would overflow.
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    Queue& q = TheQueue();
    const bool serve = IsMainThread();
    for (;;) {
        unsigned long seen;
        {
            std::lock_guard lock(q.mutex);
            // Read before serving and before done(): a notification that arrives in between
            // changes the count, and the wait below returns at once instead of missing it.
            seen = q.generation;
        }
        if (serve) CheckSynchronize();
        if (done()) return true;
        std::unique_lock lock(q.mutex);
        auto ready = [&] { return q.generation != seen; };
        if (forever) {
            q.changed.wait(lock, ready);
        } else if (!q.changed.wait_until(lock, deadline, ready)) {
            // CheckSynchronize takes the same mutex, so it must be free; work that came in at the
            // deadline still runs before the last done().
            lock.unlock();
            if (serve) CheckSynchronize();
            return done();
        }
    }
}

// Call it after changing what a done() looks at; a waiting ServeUntil tests its condition again
// only when the count moves or its time is up.
void NotifyMainThread() {
    Queue& q = TheQueue();
    {
        std::lock_guard lock(q.mutex);
        ++q.generation;
    }
    q.changed.notify_all();
}

} // namespace cport
