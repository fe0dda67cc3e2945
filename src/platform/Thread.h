#pragma once
// A worker thread with a body (Execute), a priority, and a wait for its end that keeps
// the main-thread call queue served, so a worker blocked in Synchronize can finish.
#include <atomic>
#include <thread>

namespace cport {

// Priorities map to nice values of the thread (an unprivileged process cannot raise
// one above normal; that request is then ignored).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    TThread() = default;
    // A derived class must call WaitFor in its own destructor: Execute uses its members.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void SetPriority(TThreadPriority priority) { priority_ = priority; }
    TThreadPriority Priority() const { return priority_; }
    void Start();
    // Blocks until Execute has returned; from the main thread it serves the call queue
    // meanwhile. Safe to call more than once; must not be called from the thread itself.
    void WaitFor();
    bool Finished() const { return finished_.load(); }
    // Whether the caller runs on this thread.
    bool IsCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread thread_;
    TThreadPriority priority_ = tpNormal;
    std::atomic<bool> finished_{false};
};

} // namespace cport
