#pragma once
// A message channel to the main thread with send semantics (the stand-in for a hidden
// window): Send blocks until the main thread has taken the message and either replied
// (ReplyMessage) or finished handling it. Created and destroyed on the main thread;
// after destruction, messages still on their way are answered and not handled.
#include <cstdint>
#include <functional>
#include <memory>

namespace cport {

class TMessageWindow {
public:
    using Procedure = std::function<void(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    explicit TMessageWindow(Procedure procedure);
    ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    // Any thread. From the main thread the procedure runs at once.
    void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // Inside the procedure: whether the message came from another thread's Send.
    static bool InSendMessage();
    // Inside the procedure: releases the sender now; the procedure goes on.
    static void ReplyMessage();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace cport
