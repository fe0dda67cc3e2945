/*
 * Delivers a message by queueing a closure for the main thread and sleeping on a per-call Reply
 * until it is released. currentReply points at that Reply while the procedure runs, which lets the
 * static methods find the waiting sender.
 */
#include "platform/MessageWindow.h"

#include <condition_variable>
#include <mutex>

#include "platform/MainThread.h"

namespace cport {

namespace {

struct Reply {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;

    void Release() {
        std::lock_guard lock(mutex);
        done = true;
        released.notify_all();
    }
};

// The message being handled on the main thread, for InSendMessage and ReplyMessage.
thread_local Reply* currentReply = nullptr;

} // namespace

struct TMessageWindow::State {
    Procedure procedure;
    bool alive = true; // touched on the main thread only
};

TMessageWindow::TMessageWindow(Procedure procedure) : state_(std::make_shared<State>()) {
    state_->procedure = std::move(procedure);
}

TMessageWindow::~TMessageWindow() {
    state_->alive = false;
}

void TMessageWindow::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (IsMainThread()) {
        Reply* outer = currentReply;
        // Hides the outer sender: a nested local message must not appear to come from another
        // thread, nor release that sender through ReplyMessage.
        currentReply = nullptr;
        struct Restore {
            Reply* saved;
            ~Restore() { currentReply = saved; }
        } restore{outer};
        if (state_->alive) state_->procedure(message, wParam, lParam);
        return;
    }
    auto reply = std::make_shared<Reply>();
    std::weak_ptr<State> target = state_;
    QueueOnMainThread([reply, target, message, wParam, lParam] {
        struct Finish {
            Reply* outer;
            Reply& reply;
            // Runs on each way out, including a destroyed window or a throwing procedure, so the
            // sender is not left waiting. Releasing again after ReplyMessage is harmless.
            ~Finish() {
                currentReply = outer;
                reply.Release();
            }
        } finish{currentReply, *reply};
        // Holding the state keeps the procedure alive even if it destroys its own window.
        auto state = target.lock();
        if (!state || !state->alive) return;
        currentReply = reply.get();
        state->procedure(message, wParam, lParam);
    });
    std::unique_lock lock(reply->mutex);
    reply->released.wait(lock, [&] { return reply->done; });
}

bool TMessageWindow::InSendMessage() {
    return currentReply != nullptr;
}

void TMessageWindow::ReplyMessage() {
    if (currentReply) currentReply->Release();
}

} // namespace cport
