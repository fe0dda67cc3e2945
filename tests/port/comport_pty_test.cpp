#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/EComPort.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"
#include "support/OpenError.h"
#include "support/PortRecorder.h"
#include "support/PtyPair.h"

// The port on the real device layer, with a pseudo-terminal as the line.
using namespace cport;
using namespace std::chrono_literals;
using cport::test::OpenError;
using cport::test::PortRecorder;
using cport::test::PtyPair;

namespace {

struct PtyPort : ::testing::Test {
    PtyPair pty;
    TComPort port;
    PortRecorder log;
    TComLink link;

    PtyPort() {
        port.SetPort(pty.Path());
        log.HookPort(port);
        log.HookLink(link, "L");
        port.AttachLink(&link);
    }
    ~PtyPort() override {
        port.SetConnected(false);
        port.DetachLink(&link);
    }
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

} // namespace

TEST_F(PtyPort, OpensExclusively) {
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.HasEventThread());
    EXPECT_EQ(log.Lines().front(), "BeforeOpen");
    EXPECT_TRUE(log.Contains("AfterOpen"));
    // The designed text and code, then who holds the port: this very process.
    EXPECT_EQ(OpenError(pty.Path())
                  .rfind("Unable to open com port (win error code: 5)\n" + pty.Path() + " is in use by ", 0),
              0u);
    EXPECT_NE(OpenError(pty.Path()).find("(pid " + std::to_string(getpid()) + ")"), std::string::npos);
    EXPECT_EQ(OpenError("/dev/cport-no-such-device"),
              "Unable to open com port (win error code: 2)\n/dev/cport-no-such-device does not exist: the "
              "adapter is "
              "not plugged in, or the port's name is wrong.");
    port.SetConnected(false);
    EXPECT_EQ(OpenError(pty.Path()), "opened");
}

TEST_F(PtyPort, BytesFromTheFarSideReachALinkInOneBlock) {
    port.SetConnected(true);
    log.Clear();
    const std::string bytes("hello\0world\xff", 12);
    pty.Send(bytes);
    ASSERT_TRUE(ServeUntil([&] { return !log.Only({"L.RxData"}).empty(); }, 5s));
    EXPECT_EQ(log.Only({"L.RxData", "RxChar"}), (std::vector<std::string>{"L.RxData " + bytes}));
    EXPECT_EQ(port.QueuedInputCount(), 0);
}

TEST_F(PtyPort, SendTextReachesTheFarSideWithOneTxData) {
    port.SetConnected(true);
    log.Clear();
    EXPECT_EQ(port.SendText("S\r\n"), 3);
    EXPECT_EQ(pty.Receive(3), "S\r\n");
    EXPECT_EQ(log.Only({"L.TxData"}), (std::vector<std::string>{"L.TxData S\r\n"}));
    EXPECT_TRUE(log.Contains("L.TxActivity 1"));
    // A record on which nothing started is already complete.
    log.Clear();
    EXPECT_EQ(port.SendText(""), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PtyPort, ClosingWhileTheFarSideFloodsReturnsPromptly) {
    std::atomic<long> received{0};
    link.OnLinkRxData = [&](TComponent*, const char*, int n) { received += n; };
    port.DetachLink(&link);
    port.AttachLink(&link);
    port.SetConnected(true);
    std::atomic<bool> stop{false};
    // Non-blocking writes, so the flood can end even when nobody drains the pty.
    const int master = pty.Master();
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::thread flood([&] {
        const std::string block(4096, 'f');
        while (!stop) {
            if (write(master, block.data(), block.size()) < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 20);
        }
    });
    EXPECT_TRUE(ServeUntil([&] { return received.load() > 64 * 1024; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    port.SetConnected(false);
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    flood.join();
    EXPECT_FALSE(port.Connected());
    EXPECT_LT(took, 2s);
}

TEST_F(PtyPort, AnIdleOpenPortUsesNoCpu) {
    port.SetConnected(true);
    const double before = CpuMs();
    // The measured idle period; the main thread serves its queue meanwhile as a UI would.
    EXPECT_FALSE(ServeUntil([] { return false; }, 2s));
    const double used = CpuMs() - before;
    EXPECT_LT(used, 50.0) << "ms of CPU in 2 s idle";
}

TEST_F(PtyPort, AVanishingDeviceClosesThePortWithNotices) {
    port.SetConnected(true);
    log.Clear();
    pty.CloseMaster();
    ASSERT_TRUE(ServeUntil([&] { return !port.Connected(); }, 5s));
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "L.Connection 0");
    EXPECT_EQ(lines.back(), "AfterClose");
    EXPECT_FALSE(port.HasEventThread());
}

TEST_F(PtyPort, AThrowingTxActivityLinkLeavesThePendingWriteToTheDevice) {
    // The link throws while the write is pending (more than a pty takes at once): the
    // caller gets the exception, the record is gone, and the bytes still all go out.
    TComLink lamp;
    lamp.OnLinkTxActivity = [](TComponent*, bool on) {
        if (on) throw std::runtime_error("lamp failed");
    };
    port.AttachLink(&lamp);
    port.SetConnected(true);
    std::string text(200000, '\0');
    std::mt19937 rng(5);
    for (char& c : text)
        c = char(rng());
    EXPECT_THROW(port.SendText(text), std::runtime_error);
    const std::string got = pty.Receive(text.size(), 10s);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "sent bytes differ";
    port.DetachLink(&lamp);
}

namespace {
struct PtyHangUp : PtyPort, ::testing::WithParamInterface<TSyncMethod> {};
} // namespace

TEST_P(PtyHangUp, LastWordsBeforeAHangUpReachTheLinksBeforeTheClose) {
    // A device prints a last line and goes away (USB re-enumeration). The engine has taken
    // the line from the tty; the hang-up comes before its routine has read it.
    const std::string words = "address stored, rebooting\r\n";
    std::string got;
    link.OnLinkRxData = [&](TComponent*, const char* buffer, int count) {
        got.append(buffer, count);
        log.Add("L.RxData");
    };
    port.OnRxChar = [&](TComponent*, int) { log.Add("RxChar"); };
    port.SetSyncMethod(GetParam());
    std::promise<void> announced, hungUp;
    std::shared_future<void> hungUpDone = hungUp.get_future().share();
    if (GetParam() == smNone) {
        // The routine runs on the event thread: it is held as it announces the bytes,
        // while the far end goes away.
        link.OnLinkRxActivity = [&, once = std::make_shared<std::atomic<bool>>(false)](TComponent*, bool on) {
            if (!on || once->exchange(true)) return;
            announced.set_value();
            hungUpDone.wait_for(5s);
        };
    }
    port.SetConnected(true);
    if (GetParam() == smNone) {
        pty.Send(words);
        const bool held = announced.get_future().wait_for(5s) == std::future_status::ready;
        pty.CloseMaster();
        hungUp.set_value();
        ASSERT_TRUE(held);
    } else {
        // The hand-over is queued once the bytes were taken: hang up before serving it.
        std::promise<void> queued;
        std::atomic<bool> once{false};
        auto wake = SetMainThreadWakeup([&] {
            if (!once.exchange(true)) queued.set_value();
        });
        pty.Send(words);
        const bool handedOver = queued.get_future().wait_for(5s) == std::future_status::ready;
        SetMainThreadWakeup(wake);
        ASSERT_TRUE(handedOver);
        pty.CloseMaster();
    }
    ASSERT_TRUE(ServeUntil([&] { return !port.Connected(); }, 5s));
    EXPECT_EQ(got, words);
    EXPECT_EQ(log.Only({"L.RxData", "AfterClose"}), (std::vector<std::string>{"L.RxData", "AfterClose"}));
}

std::string SyncName(const ::testing::TestParamInfo<TSyncMethod>& info) {
    static const char* const names[] = {"ThreadSync", "WindowSync", "None"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(SyncMethods, PtyHangUp, ::testing::Values(smThreadSync, smWindowSync, smNone),
                         SyncName);
