/*
 * Drives TMacExchange through presses, packets, timeouts and give-backs on a real mac.txt in a
 * temporary folder, with FakeHost in place of the port and the window. The usual path is Load,
 * then Press, which puts the next address on disk before "S" goes out, then Packet("R"), which
 * sends the file contents with the current address and moves on to the next one. The tests compare
 * what went out, what the operator was told through log, errors and panel, and what mac.txt holds
 * afterwards. A failure is either thrown by the fake host or injected below the file layer through
 * TMacFileIo.
 */
#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/MacExchange.h"
#include "station/MacFileSource.h"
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
    // A config send or a reservation that fails is expected here and also as a log line that
    // repeats it. An "S" that fails is thrown to the caller of Press instead and leaves this list
    // empty.
    std::vector<std::string> errors;
    // Only the latest text is kept, so an empty panel means that nothing has been shown yet or
    // that it was blanked last, as after a new file that cannot be used.
    std::string panel;
    int timerStarts = 0;
    int timerStops = 0;

    // AtStart throws before the write is recorded in sent, WhileAwaited after it. Short makes no
    // exception, only a byte count below the size passed in, and SendConfig alone looks at it:
    // failStart set to Short would act like None.
    enum class Fail { None, AtStart, WhileAwaited, Short };
    Fail failStart = Fail::None;
    Fail failConfig = Fail::None;

    void SendStart(const std::function<void()>& started) override {
        if (failStart == Fail::AtStart)
            throw std::runtime_error("WriteFile function failed (win error code: 1167)");
        sent.push_back("S");
        // Called after the "S" is recorded and before the WhileAwaited failure, so that case gives
        // the exchange a write that had begun and then broke off.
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
        // Three bytes fewer than asked: of the 19 bytes of kFile, 16 are reported as written.
        return failConfig == Fail::Short ? int(data.size()) - 3 : int(data.size());
    }
    void StartTimer() override { ++timerStarts; }
    void StopTimer() override { ++timerStops; }
    TExchangePlace Place() override { return {"test-host", "/dev/ttyTEST"}; }
    void Log(const std::string& line) override { log.push_back(line); }
    void ShowAddress(const std::string& text) override { panel = text; }
    void ShowError(const std::string& message) override { errors.push_back(message); }
};

// Runs a script of "press", "timeout" and packets ("<bytes>") on a fresh exchange.
struct Script {
    // The order of these members matters: the exchange is built last, from the folder's path and
    // the host, and is destroyed first, while both still exist.
    TempDir dir;
    FakeHost host;
    TMacExchange exchange{host, MacFileSource(dir.Path())};

    explicit Script(const std::string& contents) {
        dir.Write("mac.txt", contents);
        exchange.Load();
        // Drops the "Read mac.txt" line of Load, so the tests compare only what their own steps
        // logged. The panel keeps the address that Load showed.
        host.log.clear();
    }
    // A step that is none of the known words goes in as a packet, so a misspelt "press" would
    // arrive as bytes from the device and not stop the test.
    void Do(const std::vector<std::string>& steps) {
        for (const std::string& step : steps) {
            if (step == "press")
                exchange.Press();
            else if (step == "closed")
                exchange.GiveBack(TOutcome::GivenBack, "the port closed before the answer");
            else if (step == "timeout")
                exchange.Timeout();
            else
                exchange.Packet(step);
        }
    }
    std::string Disk() const { return dir.Read("mac.txt"); }
};

// Twelve digits and ";config" make 19 bytes, the total the short send is measured against. The
// contents go out whole, so the tail is part of every expected config write made from this file.
const std::string kFile = "001122AABBCC;config";

} // namespace

// Does without Script, which would clear the log line this test looks for.
TEST(MacExchange, LoadingShowsTheAddress) {
    TempDir dir;
    dir.Write("mac.txt", kFile);
    FakeHost host;
    TMacExchange exchange(host, MacFileSource(dir.Path()));
    exchange.Load();
    EXPECT_THAT(host.log, ElementsAre("Read mac.txt"));
    EXPECT_EQ(host.panel, "MAC address = 00:11:22:AA:BB:CC");
    EXPECT_EQ(exchange.State(), TExchangeState::Idle);
}

// After "press" the disk is one ahead of the panel: mac.txt holds AABBCD while the panel still
// shows AABBCC, the address to be sent; "R" then brings the panel to AABBCD. A timeout logs its
// line only while an answer is awaited and does not leave that state, which is why a late "R"
// still counts. A second press in that state repeats "S" but reserves nothing more, so the disk
// stays at AABBCD and no address is lost.
TEST(MacExchange, FollowsTheStateTable) {
    const std::string sentOld = kFile, next = "001122AABBCD;config";
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        TExchangeState state;
        std::vector<std::string> sent;
        std::vector<std::string> log;
        std::string panelAddress; // after the script
        std::string disk;
    } cases[] = {
        {"one answered exchange",
         {"press", "R"},
         TExchangeState::AddressAdvanced,
         {"S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"the next address is on disk before anything goes out",
         {"press"},
         TExchangeState::AwaitingAnswer,
         {"S"},
         {},
         "00:11:22:AA:BB:CC",
         next},
        {"R with a line end is not the answer",
         {"press", "R\r\n", "timeout"},
         TExchangeState::AwaitingAnswer,
         {"S"},
         {"Error : No Serial response"},
         "00:11:22:AA:BB:CC",
         next},
        {"lower case r is not the answer",
         {"press", "r"},
         TExchangeState::AwaitingAnswer,
         {"S"},
         {},
         "00:11:22:AA:BB:CC",
         next},
        {"a late R is still answered",
         {"press", "timeout", "R"},
         TExchangeState::AddressAdvanced,
         {"S", sentOld},
         {"Error : No Serial response", "\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"R without a press is ignored",
         {"R", "timeout"},
         TExchangeState::Idle,
         {},
         {},
         "00:11:22:AA:BB:CC",
         kFile},
        {"a second R is ignored",
         {"press", "R", "R", "timeout"},
         TExchangeState::AddressAdvanced,
         {"S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"pressing again sends S again and the same address",
         {"press", "press", "R"},
         TExchangeState::AddressAdvanced,
         {"S", "S", sentOld},
         {"\r\nSend Config data"},
         "00:11:22:AA:BB:CD",
         next},
        {"two devices in a row",
         {"press", "R", "press", "R"},
         TExchangeState::AddressAdvanced,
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
        // A missing answer is logged but is no error to show, so the rows with a timeout must
        // leave this empty too.
        EXPECT_THAT(run.host.errors, IsEmpty()) << c.name;
    }
}

// FFFFFE, then FFFFFF, each once, then "Give me a MAC address" (as designed, right after the
// last one went out); never a wrap to 000000, also not after a restart, where the record's
// line for FFFFFF is what says the block is used up.
TEST(MacExchange, TheLastAddressOfABlockGoesOutOnceThenTheSupplyIsUsedUp) {
    // No tail here: the twelve digits are the whole file, and so the whole config write.
    Script run("001122FFFFFE");
    run.Do({"press", "R"});
    EXPECT_THAT(run.host.log, ElementsAre("\r\nSend Config data"));
    EXPECT_EQ(run.host.panel, "MAC address = 00:11:22:FF:FF:FF");
    run.host.log.clear();
    run.Do({"press", "closed", "press", "R"}); // a give-back keeps it available
    // Three "S" for two addresses: one for FFFFFE, one for the press that was given back and one
    // for the press that was answered.
    EXPECT_THAT(run.host.sent, ElementsAre("S", "001122FFFFFE", "S", "S", "001122FFFFFF"));
    EXPECT_THAT(run.host.log, ElementsAre("\r\nSend Config data", "Give me a MAC address"));
    run.host.log.clear();
    run.Do({"press", "R"});
    // The list was not cleared, so finding the same five entries again shows that this press and
    // its "R" added none.
    EXPECT_THAT(run.host.sent, ElementsAre("S", "001122FFFFFE", "S", "S", "001122FFFFFF"))
        << "nothing more went out";
    EXPECT_THAT(run.host.log, ElementsAre("Give me a MAC address"));
    EXPECT_EQ(run.Disk(), "001122FFFFFF");

    // The first exchange is still alive here and has to let go of the folder, since a mac.txt that
    // is held is refused to a second opener.
    run.exchange.Release();
    FakeHost host;
    TMacExchange restarted(host, MacFileSource(run.dir.Path()));
    restarted.Load();
    EXPECT_THAT(host.log, ElementsAre("Read mac.txt", "Give me a MAC address"));
    host.log.clear();
    restarted.Press();
    EXPECT_THAT(host.sent, IsEmpty());
    EXPECT_THAT(host.log, ElementsAre("Give me a MAC address"));
    EXPECT_EQ(run.Disk(), "001122FFFFFF");
}

// mac.txt overwritten while it is held: the press that finds it sends nothing and says so,
// the new file is taken up once it passes the checks of a start, and the next press sends
// from it; nothing of the old counter is written into the new file.
TEST(MacExchange, AMacFileChangedBehindItsBackIsTakenUpWithoutSending) {
    Script run(kFile);
    run.Do({"press", "R"});
    run.dir.Write("mac.txt", "AABBCC000000\r\nNEW-CONFIG\r\n");
    run.host.sent.clear();
    // This press only takes up the new file, so no answer is awaited and the "R" after it is
    // ignored as well.
    run.Do({"press", "R"});
    EXPECT_THAT(run.host.sent, IsEmpty());
    ASSERT_FALSE(run.host.log.empty());
    EXPECT_THAT(run.host.log.back(), HasSubstr("Error : Nothing sent. \"" + run.dir.File("mac.txt") +
                                               "\" was changed by another program"));
    EXPECT_THAT(run.host.log.back(), HasSubstr("next MAC address is AA:BB:CC:00:00:00"));
    EXPECT_EQ(run.host.panel, "MAC address = AA:BB:CC:00:00:00");
    EXPECT_EQ(run.Disk(), "AABBCC000000\r\nNEW-CONFIG\r\n");
    run.Do({"press", "R"});
    EXPECT_THAT(run.host.sent, ElementsAre("S", "AABBCC000000\r\nNEW-CONFIG\r\n"));
    // Counted on from the new file's 000000. The next digits of the old counter, AABBCE, would
    // show up here if they had been written.
    EXPECT_EQ(run.Disk(), "AABBCC000001\r\nNEW-CONFIG\r\n");

    // A new file that fails the checks is not used; once mended it is taken up.
    run.dir.Write("mac.txt", "aabbcc000000\r\n");
    run.host.sent.clear();
    run.host.log.clear();
    // Two presses give two log lines: the first reports the change and that the new file was
    // refused, the second says what is wrong with it. Neither press sends, so both "R" are
    // ignored.
    run.Do({"press", "R", "press", "R"});
    EXPECT_THAT(run.host.sent, IsEmpty());
    ASSERT_EQ(run.host.log.size(), 2u);
    EXPECT_THAT(run.host.log[0], HasSubstr("changed by another program"));
    EXPECT_THAT(run.host.log[0], HasSubstr("The new file cannot be used"));
    EXPECT_THAT(run.host.log[1], HasSubstr("byte 1 is 'a'"));
    // With the old file gone and the new one refused there is no current address, so the old one
    // must not stay on show.
    EXPECT_EQ(run.host.panel, "");
    run.dir.Write("mac.txt", "AABBCC000100\r\n");
    // The first press takes up the mended file without sending and the second sends from it, hence
    // one "S" and one config write.
    run.Do({"press", "R", "press", "R"});
    EXPECT_THAT(run.host.sent, ElementsAre("S", "AABBCC000100\r\n"));
    EXPECT_THAT(run.host.log, ::testing::Contains(HasSubstr("next MAC address is AA:BB:CC:00:01:00")));
}

TEST(MacExchange, AFailedConfigSendIsReportedAndItsAddressNeverReused) {
    // All three are handled alike: even when the write throws before anything is recorded as sent,
    // the address counts as spent and the panel moves on to AABBCD.
    for (FakeHost::Fail fail :
         {FakeHost::Fail::AtStart, FakeHost::Fail::WhileAwaited, FakeHost::Fail::Short}) {
        Script run(kFile);
        run.host.failConfig = fail;
        run.Do({"press", "R"});
        ASSERT_EQ(run.host.errors.size(), 1u);
        EXPECT_THAT(run.host.errors[0], HasSubstr("00:11:22:AA:BB:CC"));
        // A short write raises nothing, so the exchange has to find it by comparing the returned
        // 16 with the 19 bytes it passed. The other two cases carry the text of the exception.
        EXPECT_THAT(run.host.errors[0],
                    HasSubstr(fail == FakeHost::Fail::Short ? "only 16 of 19 bytes" : "WriteFile"));
        ASSERT_EQ(run.host.log.size(), 2u);
        EXPECT_EQ(run.host.log[0], "\r\nSend Config data");
        EXPECT_EQ(run.host.log[1], "Error : " + run.host.errors[0]);
        EXPECT_EQ(run.host.panel, "MAC address = 00:11:22:AA:BB:CD");

        // A repeated "R" does not send the spent address again; the next press sends the next one.
        run.host.failConfig = FakeHost::Fail::None;
        run.host.sent.clear();
        run.Do({"R", "press", "R"});
        EXPECT_THAT(run.host.sent, ElementsAre("S", "001122AABBCD;config"));
        EXPECT_EQ(run.Disk(), "001122AABBCE;config");
    }
}

// Whenever it is certain that nothing of the address went out, it is given back: the file
// holds its digits again, the press ends (idle, timer stopped), a later "R" is ignored and
// the next press sends the same address.
TEST(MacExchange, AnAddressThatNeverWentOutIsGivenBack) {
    struct Case {
        const char* name;
        FakeHost::Fail failStart;
        std::vector<std::string> steps; // after the press
        // Press passes the host's exception on to its caller, but only after the address is back
        // on disk and the state is idle again.
        bool raises;
        // Stays 0 when "S" fails, even where started() had already been called: the timer starts
        // only once SendStart has returned.
        int timerStarts;
    } cases[] = {
        {"S fails to start", FakeHost::Fail::AtStart, {}, true, 0},
        {"S fails while awaited", FakeHost::Fail::WhileAwaited, {}, true, 0},
        {"the port closes before R", FakeHost::Fail::None, {"closed"}, false, 1},
        {"the port closes after the timeout", FakeHost::Fail::None, {"timeout", "closed"}, false, 1},
    };
    for (const Case& c : cases) {
        Script run(kFile);
        run.host.failStart = c.failStart;
        if (c.raises)
            EXPECT_THROW(run.exchange.Press(), std::runtime_error) << c.name;
        else
            run.exchange.Press();
        for (const std::string& step : c.steps)
            if (step == "closed")
                run.exchange.GiveBack(TOutcome::GivenBack, "the port closed before the answer");
            else
                run.Do({step});
        EXPECT_EQ(run.exchange.State(), TExchangeState::Idle) << c.name;
        EXPECT_EQ(run.Disk(), kFile) << c.name << ": the old digits are back on disk";
        EXPECT_EQ(run.host.panel, "MAC address = 00:11:22:AA:BB:CC") << c.name;
        EXPECT_EQ(run.host.timerStarts, c.timerStarts) << c.name;
        // At least one stop is expected in every row, also where the timer never started, so a
        // host has to accept a StopTimer without a StartTimer before it.
        EXPECT_GE(run.host.timerStops, 1) << c.name;
        EXPECT_THAT(run.host.errors, IsEmpty()) << c.name;

        run.host.failStart = FakeHost::Fail::None;
        run.host.sent.clear();
        run.Do({"R"});
        EXPECT_THAT(run.host.sent, IsEmpty()) << c.name << ": a later R is ignored";
        run.Do({"press", "R"});
        EXPECT_THAT(run.host.sent, ElementsAre("S", kFile))
            << c.name << ": the same address goes to the next device";
        EXPECT_EQ(run.Disk(), "001122AABBCD;config") << c.name;
    }
}

TEST(MacExchange, AFailedReservationSendsNothingUntilItSucceeds) {
    TempDir dir;
    dir.Write("mac.txt", kFile);
    FakeHost host;
    bool diskFull = false;
    // The lambda below uses io and diskFull by reference, so both are declared before the exchange
    // and outlive it.
    TMacFileIo io = TMacFileIo::System();
    TMacFileIo failing{[&](int fd, const void* buf, size_t n, off_t off) -> ssize_t {
                           if (diskFull) {
                               // The caller builds its message from errno, so the fake has to set
                               // it as a real pwrite would; ENOSPC gives the text expected below.
                               errno = ENOSPC;
                               return -1;
                           }
                           return io.pwrite(fd, buf, n, off);
                       },
                       io.fsync};
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path(), failing));
    exchange.Load();
    // Set only after Load, because opening the folder already writes the header of a new
    // production record and has to succeed.
    diskFull = true;
    // The record's "reserved" line comes before the digits of mac.txt, so that is the write that
    // fails here, and "S" would only follow after both.
    exchange.Press();
    EXPECT_THAT(host.sent, IsEmpty());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_THAT(host.errors[0], HasSubstr("No space left on device"));
    EXPECT_EQ(host.log.back(), "Error : Nothing sent. " + host.errors[0]);
    // No "S" went out, so no answer is awaited and this packet must not release the config data.
    exchange.Packet("R");
    EXPECT_THAT(host.sent, IsEmpty());

    diskFull = false;
    // The failed attempt left nothing behind, so this press reserves again and sends the same
    // AABBCC, not the address after it.
    exchange.Press();
    exchange.Packet("R");
    EXPECT_THAT(host.sent, ElementsAre("S", kFile));
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config");
}

// A failed Load throws and leaves log and panel alone, yet the exchange can still be used: Press
// then sends nothing and logs the reason, and the file of five bytes stays as it was.
TEST(MacExchange, WithoutAUsableFileNothingIsSent) {
    TempDir dir;
    dir.Write("mac.txt", "00112");
    FakeHost host;
    TMacExchange exchange(host, MacFileSource(dir.Path()));
    EXPECT_THROW(exchange.Load(), EMacFile);
    EXPECT_THAT(host.log, IsEmpty());
    EXPECT_THAT(host.panel, IsEmpty());
    exchange.Press();
    exchange.Packet("R");
    EXPECT_THAT(host.sent, IsEmpty());
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_THAT(host.log[0], HasSubstr("Nothing sent"));
    EXPECT_THAT(host.log[0], HasSubstr("5 bytes long"));
    EXPECT_EQ(dir.Read("mac.txt"), "00112");
}
