// mac-station with several ports: one slot per --port, each against its own simulated device
// (one devsim per pty), all drawing from one mac.txt and writing one record.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/HotPlug.h"
#include "support/JsonLine.h"
#include "support/PtyPair.h"
#include "support/StationProcess.h"

using cport::test::JsonFields;
using cport::test::PluggedPty;
using cport::test::PtyPair;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122000010" + kTail;
const QString kLength = QString::number(kFile.size());

// Without a banner: triggered at once, a device's banner due 200 ms after the open could arrive
// together with its "R" on a loaded machine, and the block would not be taken for the answer.
std::vector<std::unique_ptr<DevSimProcess>> Devices(int n, const QStringList& options = {},
                                                    const QString& length = kLength) {
    std::vector<std::unique_ptr<DevSimProcess>> devices;
    for (int i = 0; i < n; ++i)
        devices.push_back(std::make_unique<DevSimProcess>(
            DEVSIM_PATH, QStringList{"--length", length, "--no-banner"} + options));
    return devices;
}

std::vector<std::string> PortArgs(const std::vector<std::unique_ptr<DevSimProcess>>& devices) {
    std::vector<std::string> args;
    for (const auto& d : devices) {
        args.push_back("--port");
        args.push_back(d->Path());
    }
    return args;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Four numbers on four ptys, triggered at once: each device gets its own address, its JSON line
// names its slot and port, and the record's port column tells them apart.
TEST(StationSlots, EverySlotProgramsItsOwnDeviceFromOneMacFile) {
    StationRig rig(kFile);
    auto devices = Devices(4);
    StationProcess station(
        STATION_PATH, ArgList(Plus(PortArgs(devices), {"--mac-file", rig.MacFile(), "--trigger", "now"})),
        rig.ConfigHome());
    ASSERT_EQ(station.Exit(), 0) << station.Errors();
    ASSERT_EQ(station.Lines().size(), 4u) << station.Errors();
    std::map<std::string, std::string> addressOfPort, slotOfPort;
    std::set<std::string> numbers;
    for (const std::string& line : station.Lines()) {
        auto f = JsonFields(line);
        ASSERT_EQ(f["outcome"], "sent") << line;
        numbers.insert(f["slot"]);
        addressOfPort[f["port"]] = f["address"];
        slotOfPort[f["port"]] = f["slot"];
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3", "4"}));
    std::set<std::string> all;
    for (auto& d : devices) {
        ASSERT_EQ(d->WaitFor("address "), "address " + addressOfPort[d->Path()]) << d->Path();
        all.insert(addressOfPort[d->Path()]);
    }
    EXPECT_EQ(all, (std::set<std::string>{"001122000010", "001122000011", "001122000012", "001122000013"}));
    EXPECT_EQ(rig.Mac(), "001122000014" + kTail);
    std::map<std::string, std::vector<std::string>> eventsOfPort;
    for (const auto& fields : rig.Record()) {
        eventsOfPort[fields[2]].push_back(fields[3] + " " + fields[4]);
        if (fields[4] == "reserved") {
            EXPECT_EQ(fields[7], "slot=" + slotOfPort[fields[2]]);
        }
    }
    for (auto& d : devices)
        EXPECT_THAT(eventsOfPort[d->Path()],
                    ElementsAre(addressOfPort[d->Path()] + " reserved", addressOfPort[d->Path()] + " sent"));
}

// What is refused at start, before mac.txt or the record is touched: a 17th port, one port named
// twice, one device under two names, and a port that cannot be opened (each such one named).
TEST(StationSlots, BadPortListsAreRefusedBeforeTheRecordIsTouched) {
    StationRig rig(kFile);
    auto devices = Devices(1);
    const std::string path = devices[0]->Path();
    const std::string link = rig.dir.File("usb-Adapter-if00-port0");
    std::filesystem::create_symlink(path, link);
    std::vector<std::string> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.insert(seventeen.end(), {"--port", path + std::to_string(i)});
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        std::vector<std::string> said;
    } cases[] = {
        {"17 ports", seventeen, {"at most 16"}},
        {"one port twice", {"--port", path, "--port", path}, {"same device"}},
        {"a link and its node", {"--port", link, "--port", path}, {"same device"}},
        {"two that cannot be opened",
         {"--port", path, "--port", "/dev/none-1", "--port", "/dev/none-2"},
         {"/dev/none-1", "/dev/none-2"}},
    };
    for (const Case& c : cases) {
        StationProcess station(STATION_PATH,
                               ArgList(Plus(c.ports, {"--mac-file", rig.MacFile(), "--trigger", "now"})),
                               rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 2) << c.name << station.Errors();
        for (const std::string& s : c.said)
            EXPECT_THAT(station.Errors(), HasSubstr(s)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(rig.dir.File("mac-record.csv"))) << c.name;
        EXPECT_EQ(rig.Mac(), kFile) << c.name;
    }
    EXPECT_EQ(devices[0]->Count("S"), 0);
}

// An address a device did not take goes out again before mac.txt moves on: in the same run,
// and after a restart, from what the record shows.
TEST(StationSlots, GivenBackAddressesGoOutBeforeTheCounterMovesOn) {
    StationRig rig(kFile);
    auto answering = Devices(1);
    DevSimProcess silent(DEVSIM_PATH, {"--answer", "none", "--no-banner"});
    {
        StationProcess station(STATION_PATH,
                               ArgList({"--port", answering[0]->Path(), "--port", silent.Path(), "--mac-file",
                                        rig.MacFile(), "--trigger", "enter", "--timeout", "300"}),
                               rig.ConfigHome());
        station.Input("2\n");
        ASSERT_THAT(station.WaitForLine(1),
                    HasSubstr("\"address\":\"001122000010\",\"outcome\":\"no-answer\""));
        station.Input("1\n");
        ASSERT_THAT(station.WaitForLine(2), HasSubstr("\"address\":\"001122000010\",\"outcome\":\"sent\""));
        station.Input("2\n");
        ASSERT_THAT(station.WaitForLine(3),
                    HasSubstr("\"address\":\"001122000011\",\"outcome\":\"no-answer\""));
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
    }
    EXPECT_EQ(rig.Mac(), "001122000012" + kTail);
    std::vector<std::string> reservations;
    for (const auto& f : rig.Record())
        if (f[4] == "reserved") reservations.push_back(f[3] + " " + f[7]);
    EXPECT_THAT(reservations, ElementsAre("001122000010 slot=2", "001122000010 slot=1;again=given-back",
                                          "001122000011 slot=2"));
    // 001122000011 was given back below what mac.txt holds: the next start hands it out first.
    auto more = Devices(2);
    StationProcess station(STATION_PATH,
                           ArgList(Plus(PortArgs(more), {"--mac-file", rig.MacFile(), "--trigger", "now"})),
                           rig.ConfigHome());
    ASSERT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("1 address given back earlier, from 00:11:22:00:00:11"));
    std::vector<std::string> got;
    for (auto& d : more) {
        d->WaitFor("address ");
        for (const std::string& a : d->Addresses())
            got.push_back(a);
    }
    EXPECT_THAT(got, UnorderedElementsAreArray({"001122000011", "001122000012"}));
    answering[0]->WaitFor("address ");
    EXPECT_EQ(answering[0]->Addresses(), std::vector<std::string>{"001122000010"});
    EXPECT_EQ(rig.Mac(), "001122000013" + kTail);
}

// Lines of the enter trigger name their slot by number or by port; an empty line programs every
// idle slot; an unknown slot, or a busy one, is refused with nothing sent.
TEST(StationSlots, EnterLinesNameTheirSlot) {
    StationRig rig(kFile);
    auto fast = Devices(1);
    auto slow = Devices(1, {"--delay", "3000"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", fast[0]->Path(), "--port", slow[0]->Path(), "--mac-file",
                                    rig.MacFile(), "--trigger", "enter", "--timeout", "20000"}),
                           rig.ConfigHome());
    station.Input(slow[0]->Path() + " SERIAL-1\n");
    ASSERT_EQ(slow[0]->WaitFor("S"), "S");
    station.Input("2\n9\n");
    ASSERT_TRUE(station.WaitForError("slot 2: a line for slot 2 while it is busy was refused"))
        << station.Errors();
    ASSERT_TRUE(station.WaitForError("unknown slot \"9\"")) << station.Errors();
    ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"slot\":2"));
    station.Input("\n");
    ASSERT_THAT(station.WaitForLine(3), HasSubstr("\"outcome\":\"sent\""));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    fast[0]->WaitFor("address ");
    slow[0]->WaitFor("address ", 2);
    EXPECT_EQ(fast[0]->Addresses().size(), 1u);
    EXPECT_EQ(slow[0]->Addresses().size(), 2u);
    EXPECT_EQ(slow[0]->Count("S"), 2);
}

// A slot whose adapter goes away waits for it; the other numbers go on programming meanwhile.
TEST(StationSlots, AnUnpluggedSlotWaitsWhileTheOthersProgram) {
    StationRig rig(kFile);
    auto devices = Devices(2);
    const std::string link = rig.dir.File("usb-Adapter-if00-port0");
    PluggedPty line(link);
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devices[0]->Path(), "--port", link, "--port",
                                    devices[1]->Path(), "--mac-file", rig.MacFile(), "--trigger", "enter"}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("slot 3: port ")) << station.Errors();
    line.Unplug();
    ASSERT_TRUE(station.WaitForError("slot 2: the port " + link + " went away")) << station.Errors();
    station.Input("\n");
    ASSERT_THAT(station.WaitForLine(2), HasSubstr("\"outcome\":\"sent\""));
    std::set<std::string> numbers;
    for (const std::string& l : station.Lines())
        numbers.insert(JsonFields(l)["slot"]);
    EXPECT_EQ(numbers, (std::set<std::string>{"1", "3"}));

    line.Plug();
    ASSERT_TRUE(station.WaitForError("slot 2: port " + link + " back, reconnected")) << station.Errors();
    station.Input("2\n");
    EXPECT_EQ(line->Receive(1), "S");
    line->Send("R");
    EXPECT_EQ(line->Receive(kFile.size()), "001122000012" + kTail);
    EXPECT_THAT(station.WaitForLine(3), HasSubstr("\"slot\":2"));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
}

// The supply running out on one slot starts nothing more, but the exchanges already under way
// on the others end as they would: their devices get their data. The status says used up. The
// supply ends with the block, or earlier at a last address given.
TEST(StationSlots, RunningOutLetsTheExchangesUnderWayFinish) {
    const struct {
        std::string file;
        std::vector<std::string> options;
        std::string first, second;
    } cases[] = {
        {"001122FFFFFE" + kTail, {}, "001122FFFFFE", "001122FFFFFF"},
        {kFile, {"--last-address", "00:11:22:00:00:11"}, "001122000010", "001122000011"},
    };
    for (const auto& c : cases) {
        StationRig rig(c.file);
        auto devices = Devices(3, {"--delay", "300"});
        StationProcess station(
            STATION_PATH,
            ArgList(
                Plus(Plus(PortArgs(devices), {"--mac-file", rig.MacFile(), "--trigger", "now"}), c.options)),
            rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 3) << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr("slot 3: Give me a MAC address"));
        ASSERT_EQ(station.Lines().size(), 2u) << station.Errors();
        for (const std::string& line : station.Lines())
            EXPECT_EQ(JsonFields(line)["outcome"], "sent") << line;
        devices[0]->WaitFor("address ");
        devices[1]->WaitFor("address ");
        EXPECT_EQ(devices[0]->Addresses(), std::vector<std::string>{c.first});
        EXPECT_EQ(devices[1]->Addresses(), std::vector<std::string>{c.second});
        EXPECT_EQ(devices[2]->Count("S"), 0);
    }
}

// SIGTERM while every slot awaits "R": each address is given back and recorded so, and the
// next start hands them out again before mac.txt moves on.
TEST(StationSlots, ASignalGivesBackEveryExchangeUnderWay) {
    StationRig rig(kFile);
    auto silent = Devices(3, {"--answer", "none"});
    {
        StationProcess station(STATION_PATH,
                               ArgList(Plus(PortArgs(silent), {"--mac-file", rig.MacFile(), "--trigger",
                                                               "now", "--timeout", "60000"})),
                               rig.ConfigHome());
        for (auto& d : silent)
            ASSERT_EQ(d->WaitFor("S"), "S") << station.Errors();
        station.Signal(SIGTERM);
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
        ASSERT_EQ(station.Lines().size(), 3u) << station.Errors();
        for (const std::string& line : station.Lines())
            EXPECT_EQ(JsonFields(line)["outcome"], "given-back") << line;
    }
    std::vector<std::string> outcomes;
    for (const auto& f : rig.Record())
        if (f[4] != "reserved") outcomes.push_back(f[3] + " " + f[4]);
    EXPECT_THAT(outcomes, UnorderedElementsAreArray({"001122000010 given-back", "001122000011 given-back",
                                                     "001122000012 given-back"}));
    auto answering = Devices(3);
    StationProcess again(
        STATION_PATH, ArgList(Plus(PortArgs(answering), {"--mac-file", rig.MacFile(), "--trigger", "now"})),
        rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 0) << again.Errors();
    std::vector<std::string> got;
    for (auto& d : answering) {
        d->WaitFor("address ");
        for (const std::string& a : d->Addresses())
            got.push_back(a);
    }
    EXPECT_THAT(got, UnorderedElementsAreArray({"001122000010", "001122000011", "001122000012"}));
    EXPECT_EQ(rig.Mac(), "001122000013" + kTail);
}

// A device that stops reading in the middle of its data holds only its own slot: the other
// slots go on programming meanwhile, and SIGTERM ends the stalled send at once, recorded short.
TEST(StationSlots, AStalledDeviceHoldsOnlyItsOwnSlot) {
    // Far more than a pty holds, so the send cannot end while the device reads nothing.
    const std::string big = "001122000010" + std::string(1 << 20, 'x');
    StationRig rig(big);
    auto devices = Devices(3, {}, QString::number(big.size()));
    PtyPair stalled;
    StationProcess station(
        STATION_PATH,
        ArgList(Plus(PortArgs(devices), {"--port", stalled.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                         "enter", "--timeout", "60000"})),
        rig.ConfigHome());
    station.Input("4\n");
    ASSERT_EQ(stalled.Receive(1, std::chrono::seconds(10)), "S") << station.Errors();
    stalled.Send("R");
    ASSERT_EQ(stalled.Receive(1000, std::chrono::seconds(10)).size(), 1000u) << station.Errors();
    for (int round = 1; round <= 2; ++round) {
        station.Input("1\n2\n3\n");
        ASSERT_NE(station.WaitForLine(3 * round, 30000), "") << station.Errors();
    }
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Exit(), 1) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("slot 4: the send was stopped after"));
    ASSERT_EQ(station.Lines().size(), 7u) << station.Errors();
    std::string stalledAddress;
    for (const std::string& line : station.Lines()) {
        auto f = JsonFields(line);
        if (f["slot"] == "4") {
            EXPECT_EQ(f["outcome"], "short") << line;
            EXPECT_LT(std::stoul(f["sent"]), big.size()) << line;
            stalledAddress = f["address"];
        } else {
            EXPECT_EQ(f["outcome"], "sent") << line;
        }
    }
    EXPECT_EQ(stalledAddress, "001122000010");
    std::set<std::string> received;
    for (auto& d : devices) {
        EXPECT_NE(d->WaitFor("address ", 2), "") << d->Path();
        const std::vector<std::string> got = d->Addresses();
        EXPECT_EQ(got.size(), 2u) << d->Path();
        received.insert(got.begin(), got.end());
    }
    EXPECT_EQ(received.size(), 6u);
    EXPECT_EQ(received.count(stalledAddress), 0u);
    std::vector<std::string> events;
    for (const auto& f : rig.Record())
        if (f[3] == stalledAddress) events.push_back(f[4]);
    EXPECT_THAT(events, ElementsAre("reserved", "short"));
}
