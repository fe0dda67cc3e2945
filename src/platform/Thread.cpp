#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/MainThread.h"

namespace cport {

namespace {

int NiceValue(TThreadPriority p) {
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    return 0;
}

} // namespace

TThread::~TThread() {
    if (thread_.joinable()) thread_.join();
}

void TThread::Start() {
    finished_ = false;
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    // On Linux a nice value set for the thread id applies to that thread alone.
    if (priority_ != tpNormal) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValue(priority_));
    try {
        Execute();
    } catch (...) {
        // Execute decides what its failures mean; an escaping one only ends the thread.
    }
    finished_ = true;
    NotifyMainThread();
}

void TThread::WaitFor() {
    if (!thread_.joinable()) return;
    ServeUntil([this] { return finished_.load(); });
    thread_.join();
}

} // namespace cport
