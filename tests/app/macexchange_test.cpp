/*
 * Drives a TMacExchange through presses, packets and timeouts, with a recording host in place of
 * the serial port and the window and a real mac.txt in a temporary folder. A press reserves the
 * next address on disk and sends "S"; the packet "R" then sends the contents as they were before
 * that reservation, and the panel moves on. Script bundles folder, host and exchange for the
 * scripted tests, which compare state, writes, log, panel and disk afterwards. The remaining tests
 * make the start write, the config write, the reservation or the load fail, and check which
 * address may still go out.
 */
#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/MacExchange.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Records what the exchange does to the port and the window, and fails what it is told to.
class FakeHost : public TMacExchangeHost {
public:
    std::vector<std::string> sent; // every write, "S" included
    std::vector<std::string> log;
    std::vector<std::string> errors;
    std::string panel;
    int timerStarts = 0;

    // The point at which a write breaks. AtStart throws before the write is recorded, so nothing
    // counts as sent; WhileAwaited throws after it is recorded, when bytes may already be on the
    // line; Short returns a count that is too low and is acted on by SendConfig alone.
    enum class Fail { None, AtStart, WhileAwaited, Short };
    Fail failStart = Fail::None;
    Fail failConfig = Fail::None;

    void SendStart(const std::function<void()>& started) override {
        if (failStart == Fail::AtStart)
            throw std::runtime_error("WriteFile function failed (win error code: 1167)");
        sent.push_back("S");
        // The exchange hears that the write has begun before its outcome is known, so a
        // WhileAwaited failure reaches it when it is already awaiting the answer.
        started();
        if (failStart == Fail::WhileAwaited)
            throw std::runtime_error("WriteFile function failed (win error code: 995)");
    }
    int SendConfig(const std::string& data) override {
        if (failConfig == Fail::AtStart)
            throw std::runtime_error("WriteFile function failed (win error code: 1167)");
        sent.push_back(data);
        if (failConfig == Fail::WhileAwaited)
            throw std::runtime_error("WriteFile function failed (win error code: 995)");
        // Three bytes fewer than asked: for the 19 bytes of kFile this returns 16, the numbers
        // expected in the error text.
        return failConfig == Fail::Short ? int(data.size()) - 3 : int(data.size());
    }
    void StartTimer() override { ++timerStarts; }
    void Log(const std::string& line) override { log.push_back(line); }
    void ShowAddress(const std::string& text) override { panel = text; }
    void ShowError(const std::string& message) override { errors.push_back(message); }
};

// Runs a script of "press", "timeout" and packets ("<bytes>") on a fresh exchange.
struct Script {
    // The order matters: exchange holds on to host and is declared last, so it is built after the
    // other two and destroyed before them.
    TempDir dir;
    FakeHost host;
    TMacExchange exchange{host};

    explicit Script(const std::string& contents) {
        dir.Write("mac.txt", contents);
        exchange.Load(dir.Path());
        // Drops the lines written by Load, so that a test's expected log holds just what its own
        // steps caused.
        host.log.clear();
    }
    // A step that is neither "press" nor "timeout" is handed over whole as one packet, so "R\r\n"
    // arrives as three bytes in a single call.
    void Do(const std::vector<std::string>& steps) {
        for (const std::string& step : steps) {
            if (step == "press")
                exchange.Press();
            else if (step == "timeout")
                exchange.Timeout();
            else
                exchange.Packet(step);
        }
    }
    std::string Disk() const { return dir.Read("mac.txt"); }
};

const std::string kFile = "001122AABBCC;config";

} // namespace

TEST(MacExchange, LoadingShowsTheAddress) {
    TempDir dir;
    dir.Write("mac.txt", kFile);
    FakeHost host;
    TMacExchange exchange(host);
    exchange.Load(dir.Path());
    EXPECT_THAT(host.log, ElementsAre("Read mac.txt"));
    EXPECT_EQ(host.panel, "MAC address = 00:11:22:AA:BB:CC");
    EXPECT_EQ(exchange.State(), Idle);
}

// The cases pin down that "R" counts only while an answer is awaited, and only as exactly that one
// byte. A timeout logs an error in that same state but does not leave it, which is why a late "R"
// still gets its configuration.
TEST(MacExchange, FollowsTheStateTable) {
    const std::string sentOld = kFile, next = "001122AABBCD;config";
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        TExchangeState state;
        std::vector<std::string> sent;
        std::vector<std::string> log;
        // Panel and disk differ between press and answer: after "press" alone the panel still
        // shows the address ending in CC, while the file already holds CD.
        std::string panelAddress; // after the script
        std::string disk;
    } cases[] = {
        {"one answered exchange",
         {"press", "R"},
         AddressAdvanced,
         {"S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"the next address is on disk before anything goes out",
         {"press"},
         AwaitingAnswer,
         {"S"},
         {},
         "00:11:22:AA:BB:CC",
         next},
        {"R with a line end is not the answer",
         {"press", "R\r\n", "timeout"},
         AwaitingAnswer,
         {"S"},
         {"Error : No Serial response"},
         "00:11:22:AA:BB:CC",
         next},
        {"lower case r is not the answer",
         {"press", "r"},
         AwaitingAnswer,
         {"S"},
         {},
         "00:11:22:AA:BB:CC",
         next},
        {"a late R is still answered",
         {"press", "timeout", "R"},
         AddressAdvanced,
         {"S", sentOld},
         {"Error : No Serial response", "\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"R without a press is ignored", {"R", "timeout"}, Idle, {}, {}, "00:11:22:AA:BB:CC", kFile},
        {"a second R is ignored",
         {"press", "R", "R", "timeout"},
         AddressAdvanced,
         {"S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"pressing again sends S again and the same address",
         {"press", "press", "R"},
         AddressAdvanced,
         {"S", "S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"two devices in a row",
         {"press", "R", "press", "R"},
         AddressAdvanced,
         {"S", sentOld, "S", next},
         {"\r\nSend Config data", "\r\nSend Config data"},
         "00:11:22:AA:BB:CE",
         "001122AABBCE;config"},
    };
    for (const Case& c : cases) {
        Script run(kFile);
        run.Do(c.steps);
        EXPECT_EQ(run.exchange.State(), c.state) << c.name;
        EXPECT_THAT(run.host.sent, ElementsAreArray(c.sent)) << c.name;
        EXPECT_THAT(run.host.log, ElementsAreArray(c.log)) << c.name;
        EXPECT_EQ(run.host.panel, "MAC address = " + c.panelAddress) << c.name;
        EXPECT_EQ(run.Disk(), c.disk) << c.name;
        EXPECT_THAT(run.host.errors, IsEmpty()) << c.name;
    }
}

TEST(MacExchange, ExhaustionStopsEveryLaterExchange) {
    // One step before the end of the range. FFFFFE is still sent, and the file then holds
    // 001122FFFFFF, which is never sent: it marks the range as used up, and the count does not
    // carry into the leading 001122. The file also shows that an address without any text after it
    // is accepted.
    Script run("001122FFFFFE");
    run.Do({"press", "R"});
    EXPECT_THAT(run.host.sent, ElementsAre("S", "001122FFFFFE"));
    EXPECT_THAT(run.host.log, ElementsAre("\r\nSend Config data", "Give me a MAC address"));
    run.host.log.clear();
    // The press is refused with the log line and reserves nothing, so the "R" after it finds no
    // exchange to answer.
    run.Do({"press", "R"});
    EXPECT_THAT(run.host.sent, ElementsAre("S", "001122FFFFFE")) << "nothing more went out";
    EXPECT_THAT(run.host.log, ElementsAre("Give me a MAC address"));
    EXPECT_EQ(run.Disk(), "001122FFFFFF");

    // After a restart the file still says so.
    run.exchange.Release();
    FakeHost host;
    TMacExchange restarted(host);
    restarted.Load(run.dir.Path());
    // Load itself reports the exhaustion, before any press.
    EXPECT_THAT(host.log, ElementsAre("Read mac.txt", "Give me a MAC address"));
    host.log.clear();
    restarted.Press();
    EXPECT_THAT(host.sent, IsEmpty());
    EXPECT_THAT(host.log, ElementsAre("Give me a MAC address"));
}

TEST(MacExchange, AFailedConfigSendIsReportedAndItsAddressNeverReused) {
    for (FakeHost::Fail fail :
         {FakeHost::Fail::AtStart, FakeHost::Fail::WhileAwaited, FakeHost::Fail::Short}) {
        Script run(kFile);
        run.host.failConfig = fail;
        run.Do({"press", "R"});
        ASSERT_EQ(run.host.errors.size(), 1u);
        EXPECT_THAT(run.host.errors[0], HasSubstr("00:11:22:AA:BB:CC"));
        EXPECT_THAT(run.host.errors[0],
                    HasSubstr(fail == FakeHost::Fail::Short ? "only 16 of 19 bytes" : "WriteFile"));
        // The "Send Config data" line is logged even when the write fails, and the error follows
        // it with the same text that the window showed.
        ASSERT_EQ(run.host.log.size(), 2u);
        EXPECT_EQ(run.host.log[0], "\r\nSend Config data");
        EXPECT_EQ(run.host.log[1], "Error : " + run.host.errors[0]);
        // The panel moves on although the send failed. The device may have taken some or all of
        // the bytes, so the address counts as spent in all three kinds of failure.
        EXPECT_EQ(run.host.panel, "MAC address = 00:11:22:AA:BB:CD");

        // A repeated "R" does not send the spent address again; the next press sends the next one.
        run.host.failConfig = FakeHost::Fail::None;
        run.host.sent.clear();
        run.Do({"R", "press", "R"});
        EXPECT_THAT(run.host.sent, ElementsAre("S", "001122AABBCD;config"));
        EXPECT_EQ(run.Disk(), "001122AABBCE;config");
    }
}

TEST(MacExchange, AFailedStartWriteLeavesTheTimerAlone) {
    Script atStart(kFile);
    atStart.host.failStart = FakeHost::Fail::AtStart;
    // The exception leaves Press, and because the start was never announced, the state stays Idle.
    EXPECT_THROW(atStart.exchange.Press(), std::runtime_error);
    EXPECT_EQ(atStart.exchange.State(), Idle);
    EXPECT_EQ(atStart.host.timerStarts, 0);

    Script awaited(kFile);
    awaited.host.failStart = FakeHost::Fail::WhileAwaited;
    EXPECT_THROW(awaited.exchange.Press(), std::runtime_error);
    EXPECT_EQ(awaited.exchange.State(), AwaitingAnswer);
    // The timer is started only once SendStart has returned normally, so a write that throws
    // halfway leaves the exchange awaiting an answer with no timeout running.
    EXPECT_EQ(awaited.host.timerStarts, 0);
    awaited.Do({"R"}); // the address reserved at the press goes out
    EXPECT_THAT(awaited.host.sent, ElementsAre("S", kFile));
}

TEST(MacExchange, AFailedReservationSendsNothingUntilItSucceeds) {
    TempDir dir;
    dir.Write("mac.txt", kFile);
    FakeHost host;
    bool diskFull = true;
    TMacFileIo io = TMacFileIo::System();
    // Replaces the write and keeps the real fsync. The lambda captures diskFull by reference, so
    // clearing the flag later repairs the disk for the same exchange object; diskFull and io must
    // therefore outlive it.
    TMacFileIo failing{[&](int fd, const void* buf, size_t n, off_t off) -> ssize_t {
                           if (diskFull) {
                               errno = ENOSPC;
                               return -1;
                           }
                           return io.pwrite(fd, buf, n, off);
                       },
                       io.fsync};
    TMacExchange exchange(host, failing);
    exchange.Load(dir.Path());
    // This failure is not thrown: it is reported through ShowError and the log. "S" stays unsent
    // because the reservation has to be on disk first.
    exchange.Press();
    EXPECT_THAT(host.sent, IsEmpty());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_THAT(host.errors[0], HasSubstr("No space left on device"));
    EXPECT_EQ(host.log.back(), "Error : Nothing sent. " + host.errors[0]);
    exchange.Packet("R");
    EXPECT_THAT(host.sent, IsEmpty());

    diskFull = false;
    exchange.Press();
    exchange.Packet("R");
    // The failed press used up no address: the one ending in CC goes out now, and the file
    // advances by one step, to CD.
    EXPECT_THAT(host.sent, ElementsAre("S", kFile));
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config");
}

TEST(MacExchange, WithoutAUsableFileNothingIsSent) {
    TempDir dir;
    dir.Write("mac.txt", "00112");
    FakeHost host;
    TMacExchange exchange(host);
    // The load fails before it logs or shows anything, so the window never presents an address
    // from a file it could not use.
    EXPECT_THROW(exchange.Load(dir.Path()), EMacFile);
    EXPECT_THAT(host.log, IsEmpty());
    EXPECT_THAT(host.panel, IsEmpty());
    exchange.Press();
    exchange.Packet("R");
    EXPECT_THAT(host.sent, IsEmpty());
    // One line for two steps: the press explains why nothing was sent, and the packet after it
    // adds nothing.
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_THAT(host.log[0], HasSubstr("Nothing sent"));
    EXPECT_THAT(host.log[0], HasSubstr("5 bytes long"));
    EXPECT_EQ(dir.Read("mac.txt"), "00112");
}
