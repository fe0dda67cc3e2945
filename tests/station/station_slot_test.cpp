// The station's core in process: a slot on a real port whose device the test plays through a
// pty; its events, the record it writes, and the same work through mac-station's front end
// in process.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "label/ZplOutput.h"
#include "ledger/LedgerSettings.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"
#include "station/HeadlessStation.h"
#include "station/StationOptions.h"
#include "station/StationPort.h"
#include "station/StationSlot.h"
#include "support/HotPlug.h"
#include "support/JsonLine.h"
#include "support/PtyPair.h"
#include "support/RecordReader.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";

class Front : public TSlotFrontEnd {
public:
    std::vector<TSlotEvent> events;
    int noAnswerMs = 0; // 0: stopped

    void Event(const TSlotEvent& e) override { events.push_back(e); }
    void StartTimer(TSlotTimer timer, int ms) override {
        if (timer == TSlotTimer::NoAnswer) noAnswerMs = ms;
    }
    void StopTimer(TSlotTimer timer) override {
        if (timer == TSlotTimer::NoAnswer) noAnswerMs = 0;
    }
    std::vector<TSlotEvent> Of(TSlotEventKind kind) const {
        std::vector<TSlotEvent> of;
        for (const TSlotEvent& e : events)
            if (e.kind == kind) of.push_back(e);
        return of;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const TSlotEvent& e : Of(TSlotEventKind::ExchangeLog))
            lines.push_back(e.text);
        return lines;
    }
};

// One slot on a pty, with mac.txt in a folder of its own; the test is the device.
struct SlotRig {
    explicit SlotRig(TSlotSetup setup = {}, const TCheckSettings& check = {}, const std::string& link = "") {
        dir.Write("mac.txt", "001122000001" + kTail);
        ApplyStationPortLayout(port);
        if (!link.empty()) cport::test::Relink(link, pty->Path());
        port.SetPort(link.empty() ? pty->Path() : link);
        setup.place.folder = dir.Path();
        setup.consoleLines = true; // to know when the device's lines have been read
        slot = std::make_unique<TStationSlot>(port, front, setup);
        slot->ConfigureCheck(check);
        slot->ChooseSource();
        slot->Load();
        slot->Open();
    }
    ~SlotRig() {
        slot->Release("the test ended");
        slot->Close();
    }

    bool Await(TSlotEventKind kind, size_t count = 1) {
        return cport::ServeUntil([&] { return front.Of(kind).size() >= count; }, 5s);
    }
    // The device prints a line, and the slot has read it.
    void Print(const std::string& line) {
        const size_t seen = front.Of(TSlotEventKind::ConsoleLine).size();
        pty->Send(line + "\r\n");
        ASSERT_TRUE(Await(TSlotEventKind::ConsoleLine, seen + 1)) << line;
    }
    // A press the device answers: "S" in, "R" out, the configuration data in.
    void Program() {
        const size_t ended = front.Of(TSlotEventKind::ExchangeEnded).size();
        slot->Press();
        ASSERT_EQ(pty->Receive(1), "S");
        pty->Send("R");
        ASSERT_TRUE(Await(TSlotEventKind::ExchangeEnded, ended + 1));
        ASSERT_EQ(pty->Receive(12 + kTail.size()).size(), 12 + kTail.size());
    }
    std::vector<std::vector<std::string>> Record() const {
        return cport::test::RecordFields(dir.File("mac-record.csv"));
    }

    TempDir dir;
    std::unique_ptr<cport::test::PtyPair> pty = std::make_unique<cport::test::PtyPair>();
    cport::TComPort port;
    Front front;
    std::unique_ptr<TStationSlot> slot;
};

TCheckSettings Check(const std::string& verify, const std::string& identify) {
    TCheckSettings s;
    s.verify = verify;
    s.identify = identify;
    s.timeoutMs = 60000; // never reached: each check here ends by what the device prints
    return s;
}

} // namespace

// A device that reports nothing, and the next device's banner arrives while its check
// waits: the banner's identity is not this device's. The check ends unverified at once, and
// that identity is the next device's, which is recorded with it.
TEST(StationSlot, AnIdentityBelongsToTheDeviceThatReceivedTheAddress) {
    SlotRig rig({}, Check(R"(ethaddr=(\S+))", R"(Serial: (\S+))"));
    rig.Print("Serial: SN-2");
    rig.Program();
    ASSERT_EQ(rig.front.Of(TSlotEventKind::CheckStarted).size(), 1u);
    rig.Print("Serial: SN-3"); // the silent device is gone, the next one is on the line
    ASSERT_EQ(rig.front.Of(TSlotEventKind::Checked).size(), 1u);
    const TCheckResult silent = rig.front.Of(TSlotEventKind::Checked)[0].check;
    EXPECT_EQ(silent.outcome, TCheckOutcome::Unverified);
    EXPECT_EQ(silent.device, "SN-2");
    EXPECT_EQ(silent.why, kAnotherDevice);

    rig.Program();
    rig.Print("ethaddr=00:11:22:00:00:02");
    ASSERT_EQ(rig.front.Of(TSlotEventKind::Checked).size(), 2u);
    const TCheckResult next = rig.front.Of(TSlotEventKind::Checked)[1].check;
    EXPECT_EQ(next.outcome, TCheckOutcome::Verified);
    EXPECT_EQ(next.device, "SN-3");

    const auto record = rig.Record();
    ASSERT_EQ(record.size(), 6u);
    EXPECT_EQ(record[2][4], "unverified");
    EXPECT_EQ(record[2][7], std::string("reported=; device=SN-2; ") + kAnotherDevice);
    EXPECT_EQ(record[5][4], "verified");
    EXPECT_EQ(record[5][7], "reported=001122000002; device=SN-3");
}

// Bytes from a device that are not UTF-8 are Latin-1 characters in what is kept: the
// identity, the record; UTF-8 stays as it is.
TEST(StationSlot, ADevicesTextThatIsNotUtf8IsTakenAsLatin1) {
    const struct {
        const char* printed;
        const char* kept;
    } cases[] = {
        {"caf\xe9", "caf\xc3\xa9"},                     // Latin-1
        {"caf\xc3\xa9", "caf\xc3\xa9"},                 // UTF-8 already
        {"\xed\xa0\x80x", "\xc3\xad\xc2\xa0\xc2\x80x"}, // a surrogate is not UTF-8
    };
    for (const auto& c : cases) {
        SlotRig rig({}, Check("", R"(ID=(\S+))"));
        rig.Print(std::string("ID=") + c.printed);
        rig.Program();
        ASSERT_EQ(rig.front.Of(TSlotEventKind::DeviceTaken).size(), 1u) << c.printed;
        EXPECT_EQ(rig.front.Of(TSlotEventKind::DeviceTaken)[0].device, c.kept) << c.printed;
        const auto record = rig.Record();
        ASSERT_EQ(record.size(), 2u);
        EXPECT_EQ(record[1][7], std::string("device=") + c.kept) << c.printed;
    }
}

// Running out of time for "R": the window's press stands (its operator sees the error, and
// a late "R" is still answered); mac-station's gives its address back.
TEST(StationSlot, NoAnswerInTimeGivesTheAddressBackOnlyWhereTheFrontEndSaysSo) {
    for (const bool givesBack : {false, true}) {
        TSlotSetup setup;
        setup.noAnswerGivesBack = givesBack;
        SlotRig rig(setup);
        rig.slot->Press();
        ASSERT_EQ(rig.pty->Receive(1), "S");
        EXPECT_EQ(rig.front.noAnswerMs, 3000);
        rig.slot->TimerFired(TSlotTimer::NoAnswer);
        EXPECT_THAT(rig.front.Lines(), testing::Contains("Error : No Serial response"));
        EXPECT_EQ(rig.slot->InExchange(), !givesBack);
        const size_t blocks = rig.front.Of(TSlotEventKind::ConsoleData).size();
        rig.pty->Send("R");
        if (givesBack) {
            ASSERT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded).size(), 1u);
            EXPECT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded)[0].result.outcome, TOutcome::NoAnswer);
            // The late "R" is read, and nothing is sent for it.
            ASSERT_TRUE(rig.Await(TSlotEventKind::ConsoleData, blocks + 1));
            EXPECT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded).size(), 1u);
            EXPECT_THAT(cport::test::RecordEvents(rig.dir.File("mac-record.csv")),
                        ElementsAre("001122000001 reserved", "001122000001 no-answer"));
        } else {
            ASSERT_TRUE(rig.Await(TSlotEventKind::ExchangeEnded));
            EXPECT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded)[0].result.outcome, TOutcome::Sent);
            EXPECT_EQ(rig.pty->Receive(12 + kTail.size()), "001122000001" + kTail);
        }
    }
}

// One name for the station: the one chosen, else the host and the port, in the record as
// in the exchange's place.
TEST(StationSlot, TheStationHasOneName) {
    for (const std::string chosen : {"", "bench1"}) {
        TSlotSetup setup;
        setup.station = [chosen] { return chosen; };
        SlotRig rig(setup);
        rig.Program();
        const std::string expected = chosen.empty() ? DefaultStationName(rig.pty->Path()) : chosen;
        EXPECT_EQ(rig.slot->StationName(), expected);
        for (const auto& line : rig.Record())
            EXPECT_EQ(line[1], expected);
    }
}

// The label rule: without verification each device sent gets one; with it, only a device
// that reported the address it was sent. A label names the station, and one that cannot be
// printed leaves the outcome as it was and is recorded.
TEST(StationSlot, LabelsFollowTheExchangeAndTheCheck) {
    const struct {
        const char* verify;
        const char* report; // printed after the data, "" for nothing
        bool label;
    } cases[] = {
        {"", "", true},
        {R"(ethaddr=(\S+))", "ethaddr=001122000001", true},
        {R"(ethaddr=(\S+))", "ethaddr=001122000002", false},
    };
    for (const auto& c : cases) {
        TSlotSetup setup;
        setup.station = [] { return std::string("bench1"); };
        SlotRig rig(setup, Check(c.verify, ""));
        const std::string printer = rig.dir.File("printer");
        rig.dir.Write("printer", "");
        rig.slot->UseLabels(std::make_shared<TZplOutput>(TLabelLayout{}, printer, 2000), 2000,
                            TLabelLayout{});
        rig.Program();
        if (*c.report) rig.Print(c.report);
        if (!c.label) {
            EXPECT_EQ(rig.front.Of(TSlotEventKind::Checked).size(), 1u) << c.report;
            EXPECT_TRUE(rig.front.Of(TSlotEventKind::LabelSubmitted).empty()) << c.report;
            continue;
        }
        ASSERT_TRUE(rig.Await(TSlotEventKind::LabelDone)) << c.report;
        const TLabelResult done = rig.front.Of(TSlotEventKind::LabelDone)[0].label;
        EXPECT_TRUE(done.printed) << done.error;
        EXPECT_EQ(done.content.digits, "001122000001");
        EXPECT_EQ(done.content.station, "bench1");
        EXPECT_NE(rig.dir.Read("printer").find("^FD"), std::string::npos);
    }

    SlotRig rig;
    rig.slot->UseLabels(std::make_shared<TZplOutput>(TLabelLayout{}, rig.dir.File("gone/printer"), 2000),
                        2000, TLabelLayout{});
    rig.Program();
    ASSERT_TRUE(rig.Await(TSlotEventKind::LabelDone));
    EXPECT_FALSE(rig.front.Of(TSlotEventKind::LabelDone)[0].label.printed);
    EXPECT_THAT(cport::test::RecordEvents(rig.dir.File("mac-record.csv")),
                ElementsAre("001122000001 reserved", "001122000001 sent", "001122000001 label-failed"));
}

// A device that goes away mid-press: its address goes back (nothing of it went out), the
// slot waits for the device by its stable name and opens it again, and the next press works.
TEST(StationSlot, ALostPortGivesThePressBackAndComesBackByItself) {
    TempDir links;
    const std::string link = links.File("usb-Adapter-if00-port0");
    SlotRig rig({}, {}, link);
    rig.slot->Press();
    ASSERT_EQ(rig.pty->Receive(1), "S");
    // Unplugged: the stable name goes first (no moment in which it leads to a free number), then
    // the line hangs up and its node is gone.
    std::filesystem::remove(link);
    rig.pty.reset();
    ASSERT_TRUE(rig.Await(TSlotEventKind::PortLost));
    EXPECT_TRUE(rig.front.Of(TSlotEventKind::PortClosed)[0].lost);
    EXPECT_TRUE(rig.front.Of(TSlotEventKind::PortClosed)[0].inExchange);
    EXPECT_TRUE(rig.slot->Watching());
    ASSERT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded).size(), 1u);
    EXPECT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded)[0].result.outcome, TOutcome::GivenBack);

    rig.pty = std::make_unique<cport::test::PtyPair>();
    cport::test::Relink(link, rig.pty->Path());
    ASSERT_TRUE(rig.Await(TSlotEventKind::PortBack));
    EXPECT_TRUE(rig.port.Connected());
    rig.Program();
    EXPECT_EQ(rig.front.Of(TSlotEventKind::ExchangeEnded)[1].result.outcome, TOutcome::Sent);
    EXPECT_THAT(cport::test::RecordEvents(rig.dir.File("mac-record.csv")),
                ElementsAre("001122000001 reserved", "001122000001 given-back", "001122000001 reserved",
                            "001122000001 sent"));
}

// mac-station's front end in process on the same core: its JSON line is valid whatever the
// device printed, and --station names the station in the record.
TEST(StationSlot, MacStationsFrontEndWritesJsonAReaderTakes) {
    TempDir dir;
    dir.Write("mac.txt", "001122000001" + kTail);
    cport::test::PtyPair pty;
    TStationSetup setup;
    // The device's own line starts the exchange, so it has been read before "S".
    setup.options =
        ParseStationOptions({"--port", pty.Path(), "--mac-file", dir.File("mac.txt"), "--trigger", "console",
                             "^ID=", "--count", "1", "--identify", R"(ID=(\S+))", "--station", "bench1"});
    setup.programFolder = dir.Path();
    std::FILE* out = std::tmpfile();
    int errPipe[2];
    ASSERT_EQ(::pipe(errPipe), 0);
    std::FILE* err = ::fdopen(errPipe[1], "w");
    setup.out = out;
    setup.err = err;
    std::string errors;
    std::thread device([&] {
        std::FILE* in = ::fdopen(errPipe[0], "r");
        bool programmed = false;
        for (char line[4096]; std::fgets(line, sizeof line, in);) {
            errors += line;
            if (programmed || errors.find(" open, ") == std::string::npos) continue;
            programmed = true;
            pty.Send("ID=caf\xe9\r\n");
            if (pty.Receive(1, 10s) != "S") continue;
            pty.Send("R");
            pty.Receive(12 + kTail.size(), 10s);
        }
        std::fclose(in);
    });
    const int status = THeadlessStation(setup).Run();
    std::fclose(err);
    device.join();
    std::string json;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        json += char(c);
    std::fclose(out);
    EXPECT_EQ(status, kExitSent) << errors;
    EXPECT_EQ(cport::test::JsonField(json, "address"), "001122000001") << json;
    EXPECT_EQ(cport::test::JsonField(json, "outcome"), "sent") << json;
    EXPECT_EQ(cport::test::JsonField(json, "device"), "caf\xc3\xa9") << json;
    const auto record = cport::test::RecordFields(dir.File("mac-record.csv"));
    ASSERT_EQ(record.size(), 2u) << errors;
    for (const auto& line : record)
        EXPECT_EQ(line[1], "bench1");
}
