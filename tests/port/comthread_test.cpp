/*
 * Runs a port's event thread against a fake serial line and compares the callbacks, and their
 * order, with lists of text lines. A test opens the port, then scripts the line with bytes, line
 * errors, modem status or raw events; the thread wakes and hands the events over, and the recorder
 * logs the callbacks. The log must be cleared after the open and read once the line is idle, which
 * Open() and After() see to. Later tests close, move or lose the port during a hand-over. The
 * event thread tests run once per sync method.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "device/FakeSerialDevice.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"
#include "port/ComThread.h"
#include "support/PortRecorder.h"

using namespace cport;
using namespace std::chrono_literals;
using cport::test::PortRecorder;
using Lines = std::vector<std::string>;

namespace {

// Collects error messages while it lives and puts the earlier display back at its end. The
// installed lambda holds this, so the object must not be copied or moved.
struct ErrorCapture {
    std::vector<std::string> messages;
    ErrorDisplay previous;
    ErrorCapture() {
        previous = SetErrorDisplay([this](const std::string& m) { messages.push_back(m); });
    }
    ~ErrorCapture() { SetErrorDisplay(previous); }
};

// Serves the main thread until done() holds or five seconds pass; false means the time ran out.
// Just sleeping here would hold up handlers that run on the main thread.
bool WaitFor(const std::function<bool()>& done) {
    return ServeUntil(done, 5s);
}

// An open port on a fake line whose events are recorded; two data links are ready
// to attach.
class EventFixture : public ::testing::TestWithParam<TSyncMethod> {
protected:
    // Members are destroyed in reverse order, so the links and the log go before the port, and the
    // line goes last.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TComPort port;
    PortRecorder log;
    TComLink a, b;

    void SetUp() override {
        port.SetDeviceFactory(line->Factory());
        port.SetSyncMethod(GetParam());
        // The event character (0 by default) must not show up in the data of these tests.
        port.SetEventChar('\n');
        log.HookPort(port);
        log.HookLink(a, "A");
        log.HookLink(b, "B");
    }
    void TearDown() override {
        // Close first, then detach while the links still exist. A test may have attached one link,
        // both or none, so each is looked up before it is detached.
        port.SetConnected(false);
        for (TComLink* l : {&a, &b})
            if (std::find(port.LinkList().begin(), port.LinkList().end(), l) != port.LinkList().end())
                port.DetachLink(l);
    }
    void Open() {
        port.SetConnected(true);
        // Waiting before the clear keeps the notices of the open out of the test's log. A failed
        // ASSERT leaves just this helper; the test itself goes on.
        ASSERT_TRUE(line->AwaitIdle());
        log.Clear();
    }
    // Lines after the data of one wake-up was handled.
    Lines After(const std::function<void()>& script) {
        log.Clear();
        script();
        // EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(line->AwaitIdle());
        return log.Lines();
    }
};

using EventThread = EventFixture;

} // namespace

TEST(EventMask, TableBothWays) {
    const std::pair<TComEvent, std::uint32_t> table[] = {
        {evRxChar, 0x0001}, {evTxEmpty, 0x0004}, {evRxFlag, 0x0002}, {evRing, 0x0100}, {evBreak, 0x0040},
        {evCTS, 0x0008},    {evDSR, 0x0010},     {evError, 0x0080},  {evRLSD, 0x0020}, {evRx80Full, 0x0400},
    };
    for (auto [event, bit] : table) {
        EXPECT_EQ(EventsToMask({event}), bit) << event;
        EXPECT_EQ(MaskToEvents(bit), TComEvents{event}) << event;
    }
    // The low eight bits give 0xff; 0x100 and 0x400 make it 0x5ff. Bit 0x200 is the gap.
    EXPECT_EQ(EventsToMask(kAllComEvents), 0x5ffu);
    EXPECT_EQ(EventsToMask({}), 0u);
    // EV_PERR, EV_EVENT1, EV_EVENT2 and anything else never reach the set.
    EXPECT_EQ(MaskToEvents(0x0200 | 0x0800 | 0x1000 | 0xFFFF0000u), TComEvents{});
    EXPECT_EQ(MaskToEvents(0xFFFFFFFFu), kAllComEvents);
}

TEST_P(EventThread, NoDataLinkLeavesTheBytesAndReportsTheirCount) {
    TComLink signalOnly;
    signalOnly.OnLinkRxActivity = [&](TComponent*, bool on) {
        // The bool indexes the literal: false picks '0', true picks '1'.
        log.Add(std::string("S.RxActivity ") + "01"[on]);
    };
    port.AttachLink(&signalOnly);
    Open();
    // This link has no data handler, so it does not count as a reader: the port leaves the queue
    // alone and passes on its length. The explicit 4 keeps the zero byte, which would otherwise
    // end the text after "ab".
    EXPECT_EQ(After([&] { line->Receive(std::string("ab\0c", 4)); }), (Lines{"S.RxActivity 1", "RxChar 4"}));
    EXPECT_EQ(line->Queued(), std::string("ab\0c", 4));
    EXPECT_EQ(line->CallCount("StartRead"), 0);
    // The link is a local and is gone before TearDown, which looks for a and b alone, so it is
    // closed and detached here.
    port.SetConnected(false);
    port.DetachLink(&signalOnly);
}

TEST_P(EventThread, TwoDataLinksGetOneBlockInAttachOrder) {
    port.AttachLink(&a);
    port.AttachLink(&b);
    Open();
    const std::string bytes("x\0y\xff", 4);
    // Activity goes on for both links, then off again because the one read empties the queue, and
    // then the bytes go out: to the port's own handler first, then to the links.
    EXPECT_EQ(After([&] { line->Receive(bytes); }),
              (Lines{"A.RxActivity 1", "B.RxActivity 1", "A.RxActivity 0", "B.RxActivity 0", "RxBuf " + bytes,
                     "A.RxData " + bytes, "B.RxData " + bytes}));
    EXPECT_EQ(line->CallCount("StartRead"), 1);
    EXPECT_EQ(line->Queued(), "");
}

TEST_P(EventThread, AnEmptyQueueDeliversNothing) {
    port.AttachLink(&a);
    Open();
    // The event is raised with no bytes queued, so neither a read nor an activity notice may
    // follow.
    EXPECT_EQ(After([&] { line->RaiseEvents(EV_RXCHAR); }), Lines{});
    EXPECT_EQ(line->CallCount("StartRead"), 0);
}

TEST_P(EventThread, WithoutReportRxCountThePortReadsForOnRxBuf) {
    port.SetReportRxCount(false);
    Open();
    // No link is attached here. With the count report off, the port reads the bytes itself and
    // passes them to OnRxBuf instead of sending "RxChar 5".
    EXPECT_EQ(After([&] { line->Receive("hello"); }), (Lines{"RxBuf hello"}));
    EXPECT_EQ(line->Queued(), "");
}

TEST_P(EventThread, RoutinesRunInTheDispatchOrder) {
    port.AttachLink(&a);
    Open();
    // CTS alone is on when all events are raised, hence CTS 1 but DSR 0 and RLSD 0 below. The
    // notices of this change itself are dropped by the clear in After().
    line->SetModemStatus(MS_CTS_ON);
    ASSERT_TRUE(line->AwaitIdle());
    const Lines lines = After([&] {
        line->RaiseErrors(CE_FRAME);
        // 0x5ff raises all ten events in one wake-up. It includes EV_RXCHAR, but nothing is
        // queued, so no receive line is expected.
        line->RaiseEvents(0x5ff);
    });
    const Lines routines = {"Error Frame", "A.TxActivity 0", "A.TxEmpty", "TxEmpty", "Break", "A.Ring",
                            "Ring",        "A.CTS 1",        "CTS 1",     "A.DSR 0", "DSR 0", "A.RxFlag",
                            "RxFlag",      "A.RLSD 0",       "RLSD 0",    "Rx80Full"};
    if (GetParam() == smWindowSync) {
        // Each event is its own message; all of them arrive, in the same order.
        EXPECT_EQ(log.Only({"Error", "TxEmpty", "Break", "Ring", "CTS", "DSR", "RxFlag", "RLSD", "Rx80Full"}),
                  (Lines{"Error Frame", "TxEmpty", "Break", "Ring", "CTS 1", "DSR 0", "RxFlag", "RLSD 0",
                         "Rx80Full"}));
    } else {
        EXPECT_EQ(lines, routines);
    }
}

TEST_P(EventThread, EachSignalEventRunsOnlyItsRoutine) {
    port.AttachLink(&a);
    Open();
    EXPECT_EQ(After([&] { line->SetModemStatus(MS_RING_ON); }), (Lines{"A.Ring", "Ring"}));
    // RING stays on, so RLSD is the one signal that changes. In the next step RING goes off while
    // DSR comes on, and just DSR is reported: RING going off runs nothing.
    EXPECT_EQ(After([&] { line->SetModemStatus(MS_RING_ON | MS_RLSD_ON); }), (Lines{"A.RLSD 1", "RLSD 1"}));
    EXPECT_EQ(After([&] { line->SetModemStatus(MS_RLSD_ON | MS_DSR_ON); }), (Lines{"A.DSR 1", "DSR 1"}));
    // Bits outside the table wake the thread but run nothing.
    EXPECT_EQ(After([&] { line->RaiseEvents(0x0200 | 0x0800); }), Lines{});
}

TEST_P(EventThread, LineErrorsAreMappedAndParityNeedsCheck) {
    Open();
    // With the parity check off the flag is filtered out. Alone it leaves an empty set and no
    // error routine runs; among four flags the other three are still reported.
    EXPECT_EQ(After([&] { line->RaiseErrors(CE_RXPARITY); }), Lines{});
    EXPECT_EQ(After([&] { line->RaiseErrors(CE_OVERRUN | CE_RXPARITY | CE_BREAK | CE_TXFULL); }),
              (Lines{"Error Overrun,Break,TxFull"}));
    port.Parity().SetCheck(true);
    EXPECT_EQ(After([&] { line->RaiseErrors(CE_RXPARITY | CE_IOE | CE_MODE | CE_RXOVER); }),
              (Lines{"Error RxParity,IO,Mode,RxOver"}));
}

TEST_P(EventThread, AThrowingLinkEndsDeliveryIsShownAndEventsKeepFlowing) {
    ErrorCapture errors;
    int thrown = 0;
    a.OnLinkRxData = [&](TComponent*, const char*, int) {
        // Throws for the first block and lets later ones pass.
        if (thrown++ == 0) throw std::runtime_error("link failed");
    };
    port.AttachLink(&a);
    port.AttachLink(&b);
    Open();
    After([&] { line->Receive("one"); });
    // The message may reach the display after the line is idle, so it is waited for.
    EXPECT_TRUE(WaitFor([&] { return !errors.messages.empty(); }));
    EXPECT_EQ(errors.messages, (Lines{"link failed"}));
    // A is served before B, so its exception keeps block "one" from B. The bytes had already been
    // read from the line and are not delivered again.
    EXPECT_FALSE(log.Contains("B.RxData one"));
    EXPECT_EQ(line->Queued(), "");
    // The thread is still there and the next block reaches both links.
    After([&] { line->Receive("two"); });
    EXPECT_TRUE(log.Contains("B.RxData two"));
    EXPECT_TRUE(port.HasEventThread());
}

TEST_P(EventThread, RoutinesRunOnTheThreadTheSyncMethodChooses) {
    // -1 means the handler has not run yet; it stores 0 or 1.
    std::atomic<int> onMain{-1};
    port.OnRxChar = [&](TComponent*, int) { onMain = IsMainThread(); };
    Open();
    line->Receive("z");
    EXPECT_TRUE(WaitFor([&] { return onMain.load() != -1; }));
    // With smNone the handler runs on the event thread, with the other two methods on the main
    // thread.
    EXPECT_EQ(onMain.load(), GetParam() == smNone ? 0 : 1);
}

TEST_P(EventThread, ALostDeviceClosesThePortWithTheUsualNotices) {
    port.AttachLink(&a);
    Open();
    line->Disappear();
    EXPECT_TRUE(WaitFor([&] { return !port.Connected(); }));
    EXPECT_FALSE(port.HasEventThread());
    EXPECT_FALSE(line->IsOpen());
    const Lines lines = log.Lines();
    // Guards the index below: with fewer than two lines the unsigned size() - 2 would wrap around.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "A.Connection 0");
    EXPECT_EQ(lines.back(), "AfterClose");
    EXPECT_TRUE(log.Contains("BeforeClose"));
    // The thread ended after its one failed wait: no spinning.
    EXPECT_EQ(line->WaitCount(), 1);
    // The port can be opened again once the device is back.
    auto again = std::make_shared<FakeLine>();
    port.SetDeviceFactory(again->Factory());
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
}

TEST_P(EventThread, NoRoutineRunsOnceTheCloseHasBegun) {
    // Hold the thread in its hand-over, then close: the close finishes the hand-over
    // without running routines after OnBeforeClose.
    std::promise<void> queued;
    // A promise takes one value and throws on a second set_value, so the exchange lets just the
    // first wake-up through.
    std::atomic<bool> once{false};
    auto wake = SetMainThreadWakeup([&] {
        if (!once.exchange(true)) queued.set_value();
    });
    port.AttachLink(&a);
    port.SetConnected(true);
    log.Clear();
    line->Receive("late");
    if (GetParam() != smNone) {
        // The main thread blocks here without serving its queue, so the hand-over is still pending
        // when the close starts. With smNone the routines run directly on the event thread; their
        // lines are awaited and dropped instead.
        ASSERT_EQ(queued.get_future().wait_for(5s), std::future_status::ready);
    } else {
        ASSERT_TRUE(line->AwaitIdle());
        log.Clear();
    }
    port.SetConnected(false);
    // The hook refers to the locals queued and once, so the earlier hook is put back before they
    // go out of scope.
    SetMainThreadWakeup(wake);
    // No line for "late" appears. The signals are reported off first, and then come the close
    // notices.
    EXPECT_EQ(log.Lines(), (Lines{"A.CTS 0", "A.DSR 0", "A.RLSD 0", "CTS 0", "DSR 0", "RLSD 0", "BeforeClose",
                                  "A.Connection 0", "AfterClose"}));
}

TEST_P(EventThread, AHandlerMayCloseThePort) {
    // The close cannot wait for the thread that waits for this handler; it happens as
    // soon as the handler has returned.
    port.OnRxChar = [&](TComponent*, int) {
        log.Add("closing");
        port.SetConnected(false);
    };
    Open();
    line->Receive("bye");
    EXPECT_TRUE(WaitFor([&] { return !port.Connected(); }));
    EXPECT_FALSE(port.HasEventThread());
    const Lines lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Nothing was announced before the handler ran, and AfterClose ends the log, so the close had
    // finished by then.
    EXPECT_EQ(lines.front(), "closing");
    EXPECT_EQ(lines.back(), "AfterClose");
}

TEST_P(EventThread, AHandlerMayMoveThePortToAnotherDevice) {
    auto other = std::make_shared<FakeLine>();
    port.OnRxChar = [&](TComponent*, int) {
        // The factory is set before the name, because the change of name is what reopens the port,
        // and that must already use the other line.
        port.SetDeviceFactory(other->Factory());
        port.SetPort("COM7");
    };
    Open();
    line->Receive("move");
    // Waits on the other line, since port.Connected() is true before the move as well and could
    // not show that it happened.
    EXPECT_TRUE(WaitFor([&] { return other->IsOpen(); }));
    EXPECT_TRUE(port.Connected());
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(other->Calls().front(), "Open \\\\.\\COM7");
}

TEST_P(EventThread, AHandlerMayMoveThePortAndCloseIt) {
    // Whatever the order of the hand-over and the requests, the port ends closed on the
    // new name, every open and close announced once, and no error.
    ErrorCapture errors;
    auto other = std::make_shared<FakeLine>();
    port.SetDeviceFactory(line->Factory());
    port.OnRxChar = [&](TComponent*, int) {
        port.SetDeviceFactory(other->Factory());
        port.SetPort("COM7");
        port.SetConnected(false);
    };
    Open();
    line->Receive("move");
    EXPECT_TRUE(WaitFor([&] { return !port.Connected() && !line->IsOpen(); }));
    // Runs whatever is still queued for the main thread, so that a late request would show in the
    // checks below.
    CheckSynchronize();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Port(), "COM7");
    EXPECT_FALSE(other->IsOpen());
    EXPECT_EQ(log.Only({"BeforeOpen"}).size(), log.Only({"AfterOpen"}).size());
    EXPECT_EQ(log.Only({"BeforeClose"}).size(), log.Only({"AfterClose"}).size());
    // Open() cleared the first AfterOpen from the log. Closing straight away gives one close and
    // no open; moving first gives two closes and one open.
    EXPECT_EQ(log.Only({"AfterClose"}).size(), log.Only({"AfterOpen"}).size() + 1);
    EXPECT_EQ(errors.messages, Lines{});
}

TEST_P(EventThread, AHangUpDuringTheUsersCloseClosesOnce) {
    // The loss notice is queued before the user's close starts, and runs while that
    // close waits for the event thread.
    ErrorCapture errors;
    port.AttachLink(&a);
    Open();
    std::promise<void> queued;
    std::atomic<bool> once{false};
    auto wake = SetMainThreadWakeup([&] {
        if (!once.exchange(true)) queued.set_value();
    });
    line->Disappear();
    // Blocks without serving the main thread, so the loss notice stays queued until the close
    // below.
    const bool noticed = queued.get_future().wait_for(5s) == std::future_status::ready;
    // Restored before the ASSERT, which may leave the test and end the locals the hook refers to.
    SetMainThreadWakeup(wake);
    ASSERT_TRUE(noticed);
    port.SetConnected(false);
    // Gives a leftover loss notice its chance to run; it must not close the port again.
    CheckSynchronize();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.Only({"BeforeClose", "AfterClose", "A.Connection"}),
              (Lines{"BeforeClose", "A.Connection 0", "AfterClose"}));
    EXPECT_EQ(errors.messages, Lines{});
}

TEST_P(EventThread, ClosingWhileDataPoursInReturns) {
    // Atomic because with smNone the handler adds on the event thread while this thread reads.
    std::atomic<long> received{0};
    TComLink counter;
    counter.OnLinkRxData = [&](TComponent*, const char*, int n) { received += n; };
    port.AttachLink(&counter);
    port.SetConnected(true);
    std::atomic<bool> stop{false};
    // The sender is held back while the port is behind, as a line's flow control would.
    std::thread flood([&] {
        while (!stop)
            if (line->Queued().size() < 4096)
                line->Receive(std::string(64, 'x'));
            else
                std::this_thread::yield();
    });
    // 6400 bytes are more than the queue can hold, so the port must have been reading while the
    // sender refilled it.
    EXPECT_TRUE(WaitFor([&] { return received.load() > 64 * 100; }));
    // The sender is stopped after this call, so the close has to return while data still arrives.
    port.SetConnected(false);
    stop = true;
    // Joined before the locals it uses go; destroying a joinable std::thread would end the
    // program.
    flood.join();
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());
    port.DetachLink(&counter);
}

// The names are indexed by the enum value, so they must keep the order of TSyncMethod, and a new
// method needs its own entry.
std::string SyncName(const ::testing::TestParamInfo<TSyncMethod>& info) {
    static const char* const names[] = {"ThreadSync", "WindowSync", "None"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(SyncMethods, EventThread, ::testing::Values(smThreadSync, smWindowSync, smNone),
                         SyncName);
