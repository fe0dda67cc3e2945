#include "platform/Thread.h"

#include "platform/MainThread.h"
#include "platform/ThreadPriority.h"

namespace cport {

TThread::~TThread() {
    if (thread_.joinable()) thread_.join();
}

void TThread::Start() {
    finished_ = false;
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    if (priority_ != tpNormal) SetCurrentThreadPriority(priority_);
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
