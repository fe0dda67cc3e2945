/*
 * Runs labels through an output on a detached worker while a watchdog thread enforces the time
 * limit. Submit queues a job, Work takes it and marks it as running, and whichever of Work and
 * Watch clears that mark first posts the result to the main thread. One mutex guards the queue,
 * the running mark and the worker counts, and one condition variable announces changes to them.
 */
#include "label/LabelSpooler.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/MainThread.h"

using Clock = std::chrono::steady_clock;

// Owned jointly by the spooler, its workers and the queued reports, so a worker stuck in Print
// still has valid state after the spooler is gone.
struct TLabelSpooler::Shared {
    struct Job {
        uint64_t id;
        TLabelContent content;
    };
    struct Running {
        uint64_t id;
        TLabelContent content;
        Clock::time_point deadline;
    };

    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> queue;
    std::optional<Running> running;
    uint64_t nextId = 0;
    uint64_t generation = 0; // only the worker of this generation takes jobs
    int workers = 0;         // worker threads alive
    bool stop = false;
    std::shared_ptr<const TLabelOutput> output;
    int timeoutMs = 0;
    // Main thread only.
    Report report;
    // Points into the spooler itself, so it may be followed only while closed is false.
    size_t* pending = nullptr;
    bool closed = false;

    // Under the lock: hands the result to the main thread.
    void Post(TLabelResult result, const std::shared_ptr<Shared>& self) {
        if (stop) return;
        cport::QueueOnMainThread([self, result = std::move(result)] {
            if (self->closed) return;
            --*self->pending;
            if (self->report) self->report(result);
        });
        cport::NotifyMainThread();
    }
};

TLabelSpooler::TLabelSpooler(std::shared_ptr<const TLabelOutput> output, int timeoutMs, Report report)
    : shared_(std::make_shared<Shared>()), timeoutMs_(timeoutMs) {
    shared_->output = std::move(output);
    shared_->timeoutMs = timeoutMs;
    shared_->report = std::move(report);
    shared_->pending = &pending_;
    shared_->workers = 1;
    // Detached because a thread stuck in Print could not be joined.
    std::thread(Work, shared_, 0).detach();
    watchdog_ = new std::thread([this] { Watch(); });
}

TLabelSpooler::~TLabelSpooler() {
    std::unique_lock lock(shared_->m);
    shared_->stop = true;
    shared_->closed = true;
    shared_->cv.notify_all();
    // Watch needs the mutex to see stop and return, so joining with it held would deadlock. The
    // join itself is needed because Watch uses this.
    lock.unlock();
    watchdog_->join();
    delete watchdog_;
    lock.lock();
    // A label being printed may finish; one stuck in a printer is left to its thread.
    shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs_),
                         [this] { return shared_->workers == 0; });
}

const TLabelOutput& TLabelSpooler::Output() const {
    return *shared_->output;
}

void TLabelSpooler::Submit(TLabelContent content) {
    std::lock_guard lock(shared_->m);
    shared_->queue.push_back({shared_->nextId++, std::move(content)});
    // Only the main thread touches this count: here, in the posted reports and in Drain.
    ++pending_;
    shared_->cv.notify_all();
}

void TLabelSpooler::Drain() {
    // Every label ends within its time, the one being printed included.
    const auto bound = std::chrono::milliseconds(timeoutMs_) * long(pending_ + 1) + std::chrono::seconds(1);
    // The bound leaves one extra label time and a second: two pending labels of 5000 ms give 3 *
    // 5000 + 1000 = 16000 ms.
    cport::ServeUntil([this] { return pending_ == 0; }, bound);
}

void TLabelSpooler::Work(std::shared_ptr<Shared> s, uint64_t generation) {
    std::unique_lock lock(s->m);
    for (;;) {
        s->cv.wait(lock, [&] { return s->stop || s->generation != generation || !s->queue.empty(); });
        if (s->stop || s->generation != generation) break;
        Shared::Job job = std::move(s->queue.front());
        s->queue.pop_front();
        // Set under the same lock as the pop, and the notify then wakes Watch to time this
        // deadline.
        s->running =
            Shared::Running{job.id, job.content, Clock::now() + std::chrono::milliseconds(s->timeoutMs)};
        s->cv.notify_all();
        // Printing without the lock lets Submit go on and Watch give up on this label meanwhile.
        lock.unlock();
        TLabelResult result{job.content, false, {}, {}};
        try {
            result.where = s->output->Print(job.content);
            result.printed = true;
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        lock.lock();
        if (s->running && s->running->id == job.id) { // else the watchdog has reported it
            s->running.reset();
            s->Post(std::move(result), s);
            s->cv.notify_all();
        }
    }
    // Lets the destructor stop waiting once the last worker has left.
    --s->workers;
    s->cv.notify_all();
}

void TLabelSpooler::Watch() {
    const std::shared_ptr<Shared>& s = shared_;
    std::unique_lock lock(s->m);
    while (!s->stop) {
        if (!s->running) {
            // May wake for any change or none; the loop looks at the state afresh each time.
            s->cv.wait(lock);
            continue;
        }
        // The id is remembered because the next label may already be running when the wait wakes
        // up, and it has a deadline of its own.
        const uint64_t id = s->running->id;
        // True means the label ended or the spooler is stopping; false means the deadline passed
        // with this same label still running.
        if (s->cv.wait_until(lock, s->running->deadline,
                             [&] { return s->stop || !s->running || s->running->id != id; }))
            continue;
        TLabelResult late{s->running->content, false, {}, {}};
        late.error = s->output->Describe() + ": no result within " + std::to_string(s->timeoutMs) +
                     " ms; given up (it may still come out)";
        // With the mark cleared, the late worker finds no job with its id when Print returns and
        // so does not report the label a second time.
        s->running.reset();
        s->Post(std::move(late), s);
        // The stuck worker ends when its print does; the next labels get a new one.
        ++s->generation;
        // Counted before the thread starts, so the destructor cannot see zero workers while this
        // one is still on its way.
        ++s->workers;
        std::thread(Work, s, s->generation).detach();
    }
}
