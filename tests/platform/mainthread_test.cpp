/*
 * Checks how worker threads hand work, window messages and errors to the main thread, and how the
 * main thread serves them. Work goes into a queue that is served by CheckSynchronize, ServeUntil,
 * a thread's WaitFor or Qt's event loop, and a worker in Synchronize or Send is blocked until that
 * happens. The main thread therefore has to serve before it joins such a worker, or both wait
 * forever. The queue, the wake-up hook and the error display are shared by the tests, so the
 * helpers put the hooks back and a test must not leave work behind that refers to its locals.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "platform/MessageWindow.h"
#include "platform/Thread.h"
#include "platform/qt/QtPlatform.h"

using namespace cport;
using namespace std::chrono_literals;

namespace {

// Collects error messages while in scope and then puts the earlier display back. The installed
// lambda holds this, so the object must not be copied or moved.
struct ErrorCapture {
    std::vector<std::string> messages;
    ErrorDisplay previous;
    ErrorCapture() {
        previous = SetErrorDisplay([this](const std::string& m) { messages.push_back(m); });
    }
    ~ErrorCapture() { SetErrorDisplay(previous); }
};

// Restores the wake-up hook a test installed.
struct WakeupRestore {
    // Setting a null hook is also how the earlier one is obtained, so no hook is in place until
    // the test installs its own.
    MainThreadWakeup saved = SetMainThreadWakeup(nullptr);
    ~WakeupRestore() { SetMainThreadWakeup(saved); }
};

class Worker : public TThread {
public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
    // Waits here and not in the base class, because the running thread still uses Execute and
    // body_, which are gone once this destructor has ended.
    ~Worker() override { WaitFor(); }

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

} // namespace

TEST(MainThread, SynchronizeRunsOnTheMainThreadAndWaits) {
    EXPECT_TRUE(IsMainThread());
    std::atomic<bool> ranOnMain{false}, workerPassed{false};
    int value = 0;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        Synchronize([&] {
            ranOnMain = IsMainThread();
            value = 42;
        });
        // The call has returned, so its work is complete.
        EXPECT_EQ(value, 42);
        // The flag is set before the notice, so that the main thread finds the condition true when
        // it wakes to check it.
        workerPassed = true;
        NotifyMainThread();
    });
    EXPECT_TRUE(ServeUntil([&] { return workerPassed.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, ExceptionsAreCarriedBackToTheWorker) {
    std::promise<std::string> caught;
    auto result = caught.get_future();
    std::thread worker([&] {
        try {
            Synchronize([] { throw EComPort(CError_WriteFailed, 31); });
            // Reached only if nothing was thrown; the comparison at the end then fails with a
            // readable text.
            caught.set_value("nothing");
        } catch (const EComPort& e) {
            caught.set_value(e.what());
        }
        NotifyMainThread();
    });
    // A wait of zero only polls the future; blocking on it here would keep the worker's
    // Synchronize from being served.
    EXPECT_TRUE(ServeUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 5s));
    worker.join();
    EXPECT_EQ(result.get(), "WriteFile function failed (win error code: 31)");
}

TEST(MainThread, OnTheMainThreadSynchronizeRunsAtOnceAndQueueWaits) {
    int order = 0;
    Synchronize([&] { order = 1; });
    EXPECT_EQ(order, 1);
    QueueOnMainThread([&] { order = 2; });
    EXPECT_EQ(order, 1);
    // The result tells whether there was work to run: true for the one queued item, then false on
    // the empty queue.
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, 2);
    EXPECT_FALSE(CheckSynchronize());
}

// Work that queues more (as a worker does that hands over again at once) does not keep a
// serving of what was queued so far going; CheckSynchronize takes it all, a nested serving too.
TEST(MainThread, ServingWhatIsQueuedLeavesWorkQueuedMeanwhile) {
    std::vector<int> order;
    std::function<void(int)> requeue = [&](int n) {
        order.push_back(n);
        // n is copied because this call has returned by the time the queued work runs; requeue
        // itself lives as long as the test.
        if (n < 3) QueueOnMainThread([&, n] { requeue(n + 1); });
    };
    QueueOnMainThread([&] { requeue(1); });
    QueueOnMainThread([&] { order.push_back(10); });
    // Runs 1, which queues 2, and then 10. The 2 came after the serving began, so it waits for the
    // next one, which in turn leaves 3.
    EXPECT_TRUE(CheckSynchronizeQueued());
    EXPECT_EQ(order, (std::vector<int>{1, 10}));
    EXPECT_TRUE(CheckSynchronizeQueued());
    EXPECT_EQ(order, (std::vector<int>{1, 10, 2}));
    QueueOnMainThread([&] {
        QueueOnMainThread([&] { order.push_back(20); });
        CheckSynchronize(); // runs 3, then 20
    });
    // The 3 was queued by the serving before this one and queues nothing more, as n < 3 no longer
    // holds.
    EXPECT_TRUE(CheckSynchronizeQueued());
    EXPECT_EQ(order, (std::vector<int>{1, 10, 2, 3, 20}));
    EXPECT_FALSE(CheckSynchronizeQueued());
}

// Work that keeps queuing more (as a flooded port's hand-overs do) keeps neither a wait
// from seeing its condition nor a timed wait from ending: both end long before the chain.
TEST(MainThread, ServeUntilEndsWhileWorkKeepsComing) {
    constexpr int kChain = 100000;
    int served = 0;
    std::function<void()> link = [&] {
        if (++served < kChain) QueueOnMainThread(link);
    };
    QueueOnMainThread(link);
    EXPECT_TRUE(ServeUntil([&] { return served >= 10; }));
    // Leaves some room above 10, so the condition need not be checked after every single item.
    EXPECT_LT(served, 100);
    EXPECT_FALSE(ServeUntil([] { return false; }, 1ms));
    EXPECT_LT(served, kChain);
    // Drains the rest of the chain, since a link left in the queue would later run with references
    // to served and link after both are gone.
    CheckSynchronize();
    EXPECT_EQ(served, kChain);
}

TEST(MainThread, QueuedWorkThatThrowsGoesToTheErrorDisplay) {
    ErrorCapture errors;
    int after = 0;
    QueueOnMainThread([] { throw std::runtime_error("queued failure"); });
    // Queued behind the throwing item to show that an exception does not stop the rest of the
    // serving.
    QueueOnMainThread([&] { ++after; });
    CheckSynchronize();
    EXPECT_EQ(errors.messages, (std::vector<std::string>{"queued failure"}));
    EXPECT_EQ(after, 1);
}

TEST(MainThread, ServeUntilGivesUpAfterItsTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ServeUntil([] { return false; }, 50ms));
    // Only the lower bound is checked, as a busy machine may return later than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(MainThread, WaitingForAThreadServesItsSynchronizeCalls) {
    int calls = 0;
    {
        // The count is changed on the main thread, inside WaitFor, so a plain int is enough. It is
        // declared outside the block because the worker is still running when the block's end is
        // reached.
        Worker worker([&] {
            for (int i = 0; i < 100; ++i)
                Synchronize([&] { ++calls; });
        });
        worker.Start();
    } // WaitFor in the destructor must not deadlock
    EXPECT_EQ(calls, 100);
}

TEST(MainThread, QtEventLoopServesTheQueueOnceInstalled) {
    WakeupRestore restore;
    InstallQtMainThread();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    bool ranOnMain = false;
    std::thread worker([&] {
        Synchronize([&] {
            ranOnMain = IsMainThread();
            // Runs from within loop.exec, as the main thread serves nothing before it, so the quit
            // cannot come too early and be lost.
            loop.quit();
        });
    });
    // Only Qt's event loop runs here; nothing calls ServeUntil.
    loop.exec();
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MessageWindow, SenderIsReleasedByTheReplyBeforeTheProcedureEnds) {
    std::atomic<bool> sendReturned{false};
    std::vector<std::uintptr_t> handled;
    bool sawSendFromThread = false, releasedInTime = false;
    TMessageWindow window([&](unsigned message, std::uintptr_t wParam, std::intptr_t) {
        EXPECT_EQ(message, 1025u);
        sawSendFromThread = TMessageWindow::InSendMessage();
        // Lets the worker's Send return. Without it sendReturned would stay false until this
        // procedure ends, and the wait below would run its full 5 s and fail.
        TMessageWindow::ReplyMessage();
        // The worker goes on while this procedure still runs.
        releasedInTime = ServeUntil([&] { return sendReturned.load(); }, 5s);
        handled.push_back(wParam);
    });
    std::thread worker([&] {
        window.Send(1025, 7, 0);
        sendReturned = true;
        NotifyMainThread();
    });
    EXPECT_TRUE(ServeUntil([&] { return handled.size() == 1; }, 5s));
    worker.join();
    EXPECT_TRUE(sawSendFromThread);
    EXPECT_TRUE(releasedInTime);
    EXPECT_EQ(handled, (std::vector<std::uintptr_t>{7}));
}

TEST(MessageWindow, MessagesTakenAfterDestructionDoNothingButReleaseTheSender) {
    WakeupRestore restore;
    std::promise<void> queued;
    // Signals that the worker's message is in the queue. A promise takes one value and a second
    // call would throw, so the hook is removed before serving lets the worker go on to
    // NotifyMainThread.
    SetMainThreadWakeup([&] { queued.set_value(); });
    int handled = 0;
    auto window =
        std::make_unique<TMessageWindow>([&](unsigned, std::uintptr_t, std::intptr_t) { ++handled; });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        window->Send(1025, 1, 0);
        returned = true;
        NotifyMainThread();
    });
    ASSERT_EQ(queued.get_future().wait_for(5s), std::future_status::ready);
    // Waiting on the future served nothing, so the window goes while its message is still queued
    // and the worker is still inside Send.
    window.reset();
    SetMainThreadWakeup(nullptr);
    EXPECT_TRUE(ServeUntil([&] { return returned.load(); }, 5s));
    worker.join();
    EXPECT_EQ(handled, 0);
}

TEST(MessageWindow, SendOnTheMainThreadRunsAtOnce) {
    int handled = 0;
    TMessageWindow window([&](unsigned, std::uintptr_t w, std::intptr_t) {
        // Sender and receiver are the same thread here, so this does not count as a message sent
        // from another one.
        EXPECT_FALSE(TMessageWindow::InSendMessage());
        handled += int(w);
    });
    window.Send(1025, 3, 0);
    EXPECT_EQ(handled, 3);
}

TEST(ErrorDisplay, GuardedRoutesEveryKindOfException) {
    ErrorCapture errors;
    EXPECT_TRUE(Guarded([] {}));
    EXPECT_FALSE(Guarded([] { throw EComPort(CError_ConnChangeProp); }));
    EXPECT_FALSE(Guarded([] { throw std::logic_error("plain"); }));
    // Not a std::exception, so there is no text to take from it and the display gets "Unknown
    // error".
    EXPECT_FALSE(Guarded([] { throw 7; }));
    EXPECT_EQ(errors.messages,
              (std::vector<std::string>{"Cannot set property while connected", "plain", "Unknown error"}));
}

TEST(ErrorDisplay, FromAWorkerTheMessageIsShownOnTheMainThread) {
    ErrorCapture errors;
    bool onMain = false;
    // Replaces the display that errors installed; its destructor still puts back the one from
    // before the test.
    SetErrorDisplay([&](const std::string& m) {
        onMain = IsMainThread();
        errors.messages.push_back(m);
    });
    std::thread worker([] {
        try {
            throw EComPort(CError_ReadFailed, 1167);
        } catch (...) {
            // Called inside the catch block, while there is a current exception for it to report.
            HandleException();
        }
    });
    // Joining before anything is served shows that HandleException does not wait for the main
    // thread; if it did, this would hang.
    worker.join();
    EXPECT_TRUE(ServeUntil([&] { return !errors.messages.empty(); }, 5s));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(errors.messages.front(), "ReadFile function failed (win error code: 1167)");
}

TEST(ErrorDisplay, QtShowsAMessageBoxWithTheMessage) {
    ErrorCapture restore;
    InstallQtErrorDisplay();
    QString shown;
    // Fires once an event loop runs, which here is the message box's own. Accepting the box ends
    // that loop and lets Guarded return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = box->text();
        box->accept();
    });
    Guarded([] { throw EComPort(CError_OpenFailed, 5); });
    EXPECT_EQ(shown, "Unable to open com port (win error code: 5)");
}
