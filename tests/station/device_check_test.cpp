// The check of a programmed device against its console: lines as a person reads them, the
// address forms devices print, the verifier's outcomes, the identity, and the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/CheckRecord.h"
#include "station/ConsoleLines.h"
#include "station/DeviceCheck.h"
#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "station/MacText.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// One TConsoleLines takes all the blocks, so a line or an escape sequence begun in one block can
// end in the next. Text after the last newline is not returned.
std::vector<std::string> Lines(const std::vector<std::string>& blocks) {
    TConsoleLines console;
    std::vector<std::string> lines;
    for (const std::string& b : blocks)
        console.Feed(b, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

} // namespace

TEST(MacText, ReadsTheFormsDevicesPrintAndNothingElse) {
    // Accepted forms use one kind of separator between groups of equal length and come out as
    // twelve upper-case digits. Having twelve digits is not enough: 0:0:1:1:2:2:a:a:b:b:c:d has
    // them, but in groups of one, and is refused.
    const struct {
        const char* text;
        const char* digits; // "" : refused
    } cases[] = {
        {"001122AABBCD", "001122AABBCD"},
        {"00:11:22:aa:bb:cd", "001122AABBCD"},
        {"00-11-22-AA-BB-CD", "001122AABBCD"},
        {"0011.22aa.bbcd", "001122AABBCD"},
        {"001122-aabbcd", "001122AABBCD"},
        {"  00:11:22:AA:BB:CD \t", "001122AABBCD"},
        {"00:11:22-AA:BB:CD", ""},
        {"0:11:22:aa:bb:cd", ""},
        {"00:11:22:AA:BB", ""},
        {"00:11:22:AA:BB:CD:EE", ""},
        {"00:11:22:AA:BB:CG", ""},
        {"001122AABBCDE", ""},
        {"0:0:1:1:2:2:a:a:b:b:c:d", ""},
        {"", ""},
        {"00 11 22 AA BB CD", ""},
        {"<not set>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMacText(c.text).value_or(""), c.digits) << c.text;
}

// Lines come out the same whichever way the bytes were cut into blocks, without their
// escape sequences and carriage returns; a line longer than the bound is cut, not kept.
TEST(ConsoleLines, SameLinesWhereverTheBlocksAreCut) {
    // The literal is split after \x1b where a 7 or an 8 follows, because C++ would read that digit
    // as part of the hex escape.
    const std::string console = "\x1b[2J\x1b[H\x1b[1;32mboot\x1b[0m 1.0\r\n"
                                "ethaddr=\x1b[33m00:11:22:aa:bb:cd\x1b[0m\r\n"
                                "\x1b"
                                "7half\x1b"
                                "8 line";
    // The third line has no newline in `console`, so it is still being held and must not appear.
    const std::vector<std::string> expected{"boot 1.0", "ethaddr=00:11:22:aa:bb:cd"};
    // Runs up to and including the full size, so the first and the last round also feed an empty
    // block.
    for (size_t cut = 0; cut <= console.size(); ++cut) {
        EXPECT_EQ(Lines({console.substr(0, cut), console.substr(cut)}), expected) << cut;
        // The added newline releases the held line, without the two escape sequences that stood
        // before "half" and " line".
        EXPECT_EQ(Lines({console.substr(0, cut), console.substr(cut), "\n"}).back(), "half line") << cut;
    }
    // The bound drops the rest of the line, "tail" included, up to its newline. "next" coming out
    // whole shows that the dropping ends there.
    const auto longLine = Lines({std::string(100000, 'x') + "tail\n", "next\n"});
    ASSERT_EQ(longLine.size(), 2u);
    EXPECT_EQ(longLine[0], std::string(TConsoleLines::kMaxLine, 'x'));
    EXPECT_EQ(longLine[1], "next");
}

namespace {

// Stands in for the owner of a check: it keeps the results and the state of the timer but never
// fires it, so a script decides when time is up by calling Expire.
class RecordingHost : public TDeviceCheckHost {
public:
    std::vector<TCheckResult> results;
    int timerMs = 0; // 0: stopped
    void StartCheckTimer(int ms) override { timerMs = ms; }
    void StopCheckTimer() override { timerMs = 0; }
    void Checked(const TCheckResult& result) override { results.push_back(result); }
};

TCheckSettings Settings(const std::string& verify, const std::string& identify = "") {
    TCheckSettings s;
    s.verify = verify;
    s.identify = identify;
    // An arbitrary short time; the scripts compare it with what the host was asked for, to see
    // that the setting gets through.
    s.timeoutMs = 500;
    return s;
}

} // namespace

// Scripts of console blocks around one programmed device ("<sent>" is where the data went
// out, "<timeout>" the timer, "<press>" a trigger for the next device) and what is found.
TEST(DeviceCheck, ScriptsOfConsolesAndTheirOutcome) {
    const std::string verify = R"(ethaddr=(\S*))";
    const std::string identify = R"(Serial: (\w+))";
    const struct {
        const char* name;
        std::vector<std::string> script;
        const char* outcome; // "" : still running
        const char* reported;
        const char* device;
    } cases[] = {
        {"verified", {"<sent>", "ethaddr=00:11:22:AA:BB:CD\r\n"}, "verified", "001122AABBCD", ""},
        {"split over blocks and coloured",
         {"<sent>", "eth", "addr=\x1b[1;3", "3m00-11-22-aa", "-bb-cd\x1b[0m\r", "\n"},
         "verified",
         "001122AABBCD",
         ""},
        {"noise between R and the report",
         {"<sent>", "loading...\r\n", "\x1b[31mwarning\x1b[0m: ethaddr not set yet\r\n",
          "ethaddr=0011.22aa.bbcd\r\n"},
         "verified",
         "001122AABBCD",
         ""},
        {"mismatch", {"<sent>", "ethaddr=001122AABBCE\r\n"}, "mismatch", "001122AABBCE", ""},
        {"not an address", {"<sent>", "ethaddr=<unset>\r\n"}, "unverified", "<unset>", ""},
        {"silent", {"<sent>", "<timeout>"}, "unverified", "", ""},
        {"a report before the data went out is not one",
         {"ethaddr=00:11:22:AA:BB:CD\r\n", "<sent>", "<timeout>"},
         "unverified",
         "",
         ""},
        {"a press for the next device", {"<sent>", "<press>"}, "unverified", "", ""},
        {"no report yet", {"<sent>", "ethaddr"}, "", "", ""},
        {"identity before S",
         {"Serial: SN0042\r\n", "<sent>", "ethaddr=00:11:22:AA:BB:CD\r\n"},
         "verified",
         "001122AABBCD",
         "SN0042"},
        {"identity while the check runs",
         {"<sent>", "\x1b[1mSerial: SN0043\x1b[0m\r\nethaddr=00:11:22:AA:BB:CD\r\n"},
         "verified",
         "001122AABBCD",
         "SN0043"},
        {"the last identity before the data counts",
         {"Serial: OLD\r\n", "Serial: NEW\r\n", "<sent>", "<timeout>"},
         "unverified",
         "",
         "NEW"},
        {"its own identity again before the report",
         {"Serial: SN2\r\n", "<sent>", "Serial: SN2\r\nethaddr=00:11:22:AA:BB:CD\r\n"},
         "verified",
         "001122AABBCD",
         "SN2"},
        {"the next device's banner before any report",
         {"Serial: SN2\r\n", "<sent>", "Serial: SN3\r\n", "ethaddr=00:11:22:AA:BB:CD\r\n"},
         "unverified",
         "",
         "SN2"},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        TDeviceCheck check(host);
        check.Configure(Settings(verify, identify));
        TConsoleLines console;
        for (const std::string& step : c.script) {
            if (step == "<sent>")
                check.Begin("001122AABBCD", {"host", "/dev/ttyX"}, 19, 19);
            else if (step == "<timeout>")
                check.Expire();
            else if (step == "<press>")
                check.GiveUp("pressed again");
            else
                console.Feed(step, [&](const std::string& line) { check.Line(line); });
        }
        if (!*c.outcome) {
            EXPECT_TRUE(check.Running()) << c.name;
            EXPECT_EQ(host.timerMs, 500) << c.name;
            EXPECT_THAT(host.results, IsEmpty()) << c.name;
            continue;
        }
        EXPECT_FALSE(check.Running()) << c.name;
        EXPECT_EQ(host.timerMs, 0) << c.name;
        ASSERT_EQ(host.results.size(), 1u) << c.name;
        const TCheckResult& r = host.results[0];
        EXPECT_STREQ(CheckOutcomeText(r.outcome), c.outcome) << c.name;
        EXPECT_EQ(r.reported, c.reported) << c.name;
        EXPECT_EQ(r.device, c.device) << c.name;
        EXPECT_EQ(r.address, "001122AABBCD") << c.name;
        EXPECT_EQ(r.place.port, "/dev/ttyX") << c.name;
        EXPECT_EQ(r.why.empty(), r.outcome != TCheckOutcome::Unverified) << c.name;
    }
}

// The identity belongs to one device: taken with its result, so that the next device
// (a reworked board printing the same identity, or one printing none) starts afresh.
TEST(DeviceCheck, EachDeviceGetsTheIdentitySeenForIt) {
    RecordingHost host;
    TDeviceCheck check(host);
    // With no verify pattern Begin starts no check; it hands back the identity seen so far and
    // forgets it, which is why the second call returns nothing.
    check.Configure(Settings("", R"(Serial: (\w+))"));
    EXPECT_EQ(check.SentNote(), "");
    check.Line("Serial: SN7");
    EXPECT_EQ(check.SentNote(), "device=SN7");
    EXPECT_EQ(check.Begin("001122000001", {}, 19, 19), "SN7");
    EXPECT_EQ(check.Begin("001122000002", {}, 19, 19), "") << "the next device printed none";
    EXPECT_THAT(host.results, IsEmpty()) << "nothing to verify";

    check.Configure(Settings(R"(MAC: (.*))", R"(Serial: (\w+))"));
    // Once there is something to verify, the note announces the check instead of the identity,
    // which then comes with the result.
    EXPECT_EQ(check.SentNote(), kVerifyingNote);
    // Both devices print SN7, and both results must carry it: the second is a fresh reading, not a
    // repeat to be ignored. The "MAC: " line ends each check before the next address begins.
    for (const char* address : {"001122000003", "001122000004"}) {
        check.Line("Serial: SN7");
        check.Begin(address, {}, 19, 19);
        check.Line(std::string("MAC: ") + address);
    }
    ASSERT_EQ(host.results.size(), 2u);
    EXPECT_EQ(host.results[0].device, "SN7");
    EXPECT_EQ(host.results[1].device, "SN7");
    EXPECT_EQ(host.results[1].outcome, TCheckOutcome::Verified);
}

// A device that reports nothing while the next one's banner arrives: the banner's identity
// is not taken for the silent device, ends its check, and is the next device's.
TEST(DeviceCheck, AnotherDevicesIdentityEndsTheCheckAndIsTheNextOnes) {
    RecordingHost host;
    TDeviceCheck check(host);
    check.Configure(Settings(R"(ethaddr=(\S+))", R"(Serial: (\S+))"));
    check.Line("Serial: SN-2");
    check.Begin("001122000031", {}, 19, 19);
    check.Line("Serial: SN-3");
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].device, "SN-2");
    EXPECT_EQ(host.results[0].why, kAnotherDevice);
    EXPECT_FALSE(check.Running());
    check.Begin("001122000032", {}, 19, 19);
    check.Line("ethaddr=001122000032");
    ASSERT_EQ(host.results.size(), 2u);
    EXPECT_EQ(host.results[1].outcome, TCheckOutcome::Verified);
    EXPECT_EQ(host.results[1].device, "SN-3");

    // Seen before the port opened again: no device's on it.
    check.Line("Serial: SN-4");
    check.Reopened();
    check.Begin("001122000033", {}, 19, 19);
    check.Line("ethaddr=001122000033");
    EXPECT_EQ(host.results.back().device, "");
}

TEST(DeviceCheck, RefusesPatternsItCannotUse) {
    RecordingHost host;
    TDeviceCheck check(host);
    // A pattern needs exactly one group, since that group is what gets compared. No group, two
    // groups and a pattern that does not compile are refused with different messages, and the
    // exception has to be std::invalid_argument.
    for (const auto& [verify, message] :
         std::vector<std::pair<std::string, std::string>>{{"ethaddr=\\S+", "exactly one capture group"},
                                                          {"(a)(b)", "it has 2"},
                                                          {"(unclosed", "is not a regular expression"}}) {
        try {
            check.Configure(Settings(verify));
            ADD_FAILURE() << verify;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << verify;
        }
    }
    EXPECT_FALSE(check.Verifies()) << "the old settings stay";
}

namespace {

// Answers the exchange at once and in the same call, so a test can press, send a packet and look
// at the outcome without an event loop.
class Host : public TMacExchangeHost {
public:
    // Set by the test and returned from SentNote; it ends up as the last field of the "sent" line.
    std::string note;
    void SendStart(const std::function<void()>& started) override { started(); }
    // Returning the full size means everything was sent, which gives the equal counts, 17 of 17,
    // in the record.
    int SendConfig(const std::string& data) override { return int(data.size()); }
    void StartTimer() override {}
    void StopTimer() override {}
    TExchangePlace Place() override { return {"line3", "/dev/ttyUSB0"}; }
    void Log(const std::string&) override {}
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string&) override {}
    std::string SentNote() override { return note; }
};

// Returns each line after the header from its fourth field on, leaving out the three fields before
// the address. Quoting is not undone, so the expected texts must match the file as written.
std::vector<std::string> RecordTail(const TempDir& dir) {
    std::vector<std::string> lines;
    const std::string text = dir.Read("mac-record.csv");
    size_t start = text.find('\n') + 1;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // address,event,sent,total,detail
        size_t f = 0;
        // Each round moves f just past the next comma, so after three rounds it stands at the
        // start of the address.
        for (int i = 0; i < 3; ++i)
            f = line.find(',', f) + 1;
        lines.push_back(line.substr(f));
    }
    return lines;
}

} // namespace

// The record: "sent" says a check follows, the result is its own line, a mismatch that
// names an address of mac.txt's range records that address too (and mac.txt skips it), and
// a check a stop cut short is settled at the next start.
TEST(CheckRecord, ResultsAreEventLinesAfterSent) {
    TempDir dir;
    dir.Write("mac.txt", "0011220000FF\r\nX\r\n");
    Host host;
    // This note marks a "sent" line as awaiting a result, and the next start looks for such a line
    // without one.
    host.note = kVerifyingNote;
    {
        // The braces end the exchange before the folder is opened again, as a stopped station
        // would leave it.
        TMacExchange exchange(host, MacFileSource(dir.Path()));
        exchange.Load();
        auto program = [&](TCheckOutcome outcome, const std::string& reported, const std::string& why) {
            // Copied before Press, because the source moves on to the next address while the
            // device is being programmed and the result must name the one that was sent.
            const std::string address = exchange.Source().Address();
            exchange.Press();
            exchange.Packet("R");
            // The result is made by hand and passed to Settle, so the record is tested without a
            // console or a TDeviceCheck.
            TCheckResult r{address, host.Place(), 17, 17, outcome, reported, "SN1", why};
            exchange.Settle(r);
        };
        program(TCheckOutcome::Verified, "0011220000FF", "");
        // The first address, 0011220000FF, was followed by 001122000100 in hexadecimal. That one
        // is sent now, and the device answers with 001122000101, the very next in line, so the
        // source has to go on to 001122000102.
        program(TCheckOutcome::Mismatch, "001122000101", ""); // the next one: skipped
        EXPECT_EQ(exchange.Source().Address(), "001122000102");
        // 001122000102 is sent here. The reported address lies outside the range, so it gets no
        // line of its own and 001122000103 is next as usual.
        program(TCheckOutcome::Mismatch, "AABBCC000101", ""); // another range: not recorded
        program(TCheckOutcome::Unverified, "", "no report within 10000 ms");
        exchange.Press();
        exchange.Packet("R"); // then the station stops before the device reports
    }
    // The last address sent was 001122000104, and mac.txt already names the one after it although
    // no result came: an address that may be in a device is not offered again.
    EXPECT_EQ(dir.Read("mac.txt").substr(0, 12), "001122000105");
    {
        // Opening the source is what settles the check left over for 001122000104; it adds an
        // "unverified" line with an empty report and device.
        TMacFileSource reopened(dir.Path());
        reopened.Open();
    }
    // The line for 001122000101 counts 0 of 17 because nothing was sent under that address; its
    // detail names 001122000100, the address the device should have taken.
    EXPECT_THAT(RecordTail(dir),
                ElementsAre("0011220000FF,reserved,0,17,", "0011220000FF,sent,17,17,verifying",
                            "0011220000FF,verified,17,17,reported=0011220000FF; device=SN1",
                            "001122000100,reserved,0,17,", "001122000100,sent,17,17,verifying",
                            "001122000100,mismatch,17,17,reported=001122000101; device=SN1",
                            "001122000101,mismatch,0,17,sent=001122000100; device=SN1; in a device",
                            "001122000102,reserved,0,17,", "001122000102,sent,17,17,verifying",
                            "001122000102,mismatch,17,17,reported=AABBCC000101; device=SN1",
                            "001122000103,reserved,0,17,", "001122000103,sent,17,17,verifying",
                            "001122000103,unverified,17,17,reported=; device=SN1; no report within 10000 ms",
                            "001122000104,reserved,0,17,", "001122000104,sent,17,17,verifying",
                            "001122000104,unverified,17,17,reported=; device=; the station stopped before "
                            "the device reported"));
    // Settled once: another start adds nothing.
    const std::string before = dir.Read("mac-record.csv");
    {
        TMacFileSource again(dir.Path());
        again.Open();
    }
    EXPECT_EQ(dir.Read("mac-record.csv"), before);
}
