#pragma once
// The main-thread call queue: how worker threads get work done on the user-interface
// thread. A wake-up hook (installed by the Qt glue) tells the UI thread that work is
// waiting; without one, the UI thread serves the queue when it calls ServeUntil or
// CheckSynchronize itself. The main thread is the thread that started the program.
#include <chrono>
#include <functional>

namespace cport {

bool IsMainThread();

// Called from any thread each time work is queued. Returns the previous hook.
using MainThreadWakeup = std::function<void()>;
MainThreadWakeup SetMainThreadWakeup(MainThreadWakeup wakeup);

// Runs fn on the main thread and blocks until it has returned; an exception from fn is
// rethrown here. Called on the main thread, fn runs at once.
void Synchronize(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once. Called on the main thread, fn still
// waits for the next CheckSynchronize, so a caller deep in a handler is not re-entered.
void QueueOnMainThread(std::function<void()> fn);

// Main thread: runs the work queued so far, including work queued while it runs; what a
// piece of work throws goes to the error display.
// Returns whether anything ran. Elsewhere it does nothing.
bool CheckSynchronize();

// Main thread: runs the work queued so far, not what is queued while it runs (that waits for
// the wake-up its queuing made), so that workers queuing without pause never keep an event
// loop from its timers, paints and input. Returns whether anything ran.
bool ServeQueued();

// Main thread: serves the queue until done() holds or the timeout passes; returns done().
// Other threads: waits the same way without serving. done() is tested after each piece
// of work and whenever NotifyMainThread is called, so whatever makes it true must either
// run on the main thread or call NotifyMainThread afterwards.
bool ServeUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Any thread: makes waiters in ServeUntil test their condition again.
void NotifyMainThread();

} // namespace cport
