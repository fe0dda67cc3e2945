// mac-station with --addresses N: each board takes N consecutive addresses, every one of them in
// the record with its board, none in two boards; fewer than N left in the block programs nothing.
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/PtyPair.h"
#include "support/StationProcess.h"

using cport::test::JsonFields;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const QString kLength = QString::number(12 + kTail.size());

} // namespace

// Two boards of three addresses in a row: each gets its first in the data, the JSON line names all
// three, the record holds each with its board, and mac.txt moves past them.
TEST(StationAddresses, EachBoardTakesItsConsecutiveAddresses) {
    StationRig rig("001122000010" + kTail);
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner", "--count", "2", "--log",
                                       QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "enter", "--addresses", "3"}),
                           rig.ConfigHome());
    for (int n = 1; n <= 2; ++n) {
        station.Input("\n");
        ASSERT_THAT(station.WaitForLine(n), HasSubstr("\"outcome\":\"sent\"")) << station.Errors();
    }
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(station.Lines()[0], HasSubstr("\"address\":\"001122000010\",\"outcome\":\"sent\""));
    EXPECT_THAT(station.Lines()[0],
                HasSubstr("\"addresses\":[\"001122000010\",\"001122000011\",\"001122000012\"]"));
    EXPECT_THAT(station.Lines()[1], HasSubstr("\"address\":\"001122000013\""));
    device.WaitFor("done");
    EXPECT_THAT(rig.Received(), ElementsAre("001122000010", "001122000013"));
    EXPECT_EQ(rig.Mac(), "001122000016" + kTail);
    const std::vector<std::string> first{
        "001122000012 reserved board=001122000010", "001122000011 reserved board=001122000010",
        "001122000010 reserved addresses=3",        "001122000012 sent board=001122000010",
        "001122000011 sent board=001122000010",     "001122000010 sent addresses=3"};
    const std::vector<std::string> lines = rig.Lines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), first);
}

// At the block's end: a board of two takes the last two but one; the one left is fewer than a
// board takes, so the next board gets nothing, and the station says what is left.
TEST(StationAddresses, FewerLeftThanABoardTakesProgramsNothing) {
    StationRig rig("001122FFFFFD" + kTail);
    DevSimProcess device(
        DEVSIM_PATH, {"--length", kLength, "--no-banner", "--log", QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "enter", "--addresses", "2"}),
                           rig.ConfigHome());
    station.Input("\n");
    ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"address\":\"001122FFFFFD\",\"outcome\":\"sent\""));
    ASSERT_TRUE(station.WaitForError("Give me a MAC address")) << station.Errors();
    station.Input("\n");
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 3) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("1 address is left in the block (00:11:22:FF:FF:FF), fewer than "
                                            "the 2 a board takes: not used"));
    EXPECT_EQ(station.Lines().size(), 1u);
    device.WaitFor("address ");
    EXPECT_THAT(rig.Received(), ElementsAre("001122FFFFFD"));
    EXPECT_EQ(rig.Mac(), "001122FFFFFF" + kTail);
    for (const auto& f : rig.Record())
        EXPECT_NE(f[3], "001122FFFFFF") << "never reserved";
}

// Two slots: the silent board's two addresses go back after its no-answer and go out together to
// the next board; with a retry the other slot never gets them meanwhile.
TEST(StationAddresses, GivenBackBoardsGoOutWholeToTheNextBoard) {
    StationRig rig("001122000010" + kTail);
    DevSimProcess answering(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    DevSimProcess silent(DEVSIM_PATH, {"--answer", "none", "--no-banner"});
    StationProcess station(
        STATION_PATH,
        ArgList({"--port", answering.Path(), "--port", silent.Path(), "--mac-file", rig.MacFile(),
                 "--trigger", "enter", "--timeout", "1000", "--addresses", "2", "--retries", "1"}),
        rig.ConfigHome());
    station.Input("2\n");
    ASSERT_TRUE(station.WaitForError("Try 2 of 2")) << station.Errors();
    station.Input("1\n");
    ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"address\":\"001122000012\",\"outcome\":\"sent\""));
    ASSERT_THAT(station.WaitForLine(2), HasSubstr("\"address\":\"001122000010\",\"outcome\":\"no-answer\""));
    station.Input("1\n");
    ASSERT_THAT(station.WaitForLine(3), HasSubstr("\"address\":\"001122000010\",\"outcome\":\"sent\""));
    EXPECT_THAT(station.Lines()[2], HasSubstr("\"addresses\":[\"001122000010\",\"001122000011\"]"));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 1) << station.Errors();
    EXPECT_EQ(rig.Mac(), "001122000014" + kTail);
    std::vector<std::string> second;
    for (const std::string& line : rig.Lines())
        if (line.rfind("001122000011 ", 0) == 0) second.push_back(line.substr(13));
    EXPECT_THAT(second, ElementsAre("reserved slot=2;board=001122000010",
                                    "no-answer no answer within 1000 ms;try=1;board=001122000010",
                                    "reserved slot=2;try=2;board=001122000010",
                                    "no-answer no answer within 1000 ms;try=2;board=001122000010",
                                    "reserved slot=1;again=given-back;board=001122000010",
                                    "sent board=001122000010"));
}

// Killed while a board of three awaits its answer: the next start burns all three, each recorded
// failed, and the next board begins after them.
TEST(StationAddresses, ACrashBurnsTheWholeBoard) {
    StationRig rig("001122000010" + kTail);
    {
        cport::test::PtyPair device;
        StationProcess station(STATION_PATH,
                               ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--timeout", "60000", "--addresses", "3"}),
                               rig.ConfigHome());
        ASSERT_EQ(device.Receive(1, std::chrono::seconds(10)), "S");
        station.Signal(SIGKILL);
        EXPECT_EQ(station.Exit(), -1);
    }
    DevSimProcess device(
        DEVSIM_PATH, {"--length", kLength, "--no-banner", "--log", QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now",
                                    "--addresses", "3"}),
                           rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(station.Lines()[0], HasSubstr("\"address\":\"001122000013\""));
    std::vector<std::string> burnt;
    for (const auto& f : rig.Record())
        if (f[4] == "failed") burnt.push_back(f[3]);
    EXPECT_THAT(burnt, ::testing::UnorderedElementsAre("001122000010", "001122000011", "001122000012"));
    device.WaitFor("address ");
    EXPECT_THAT(rig.Received(), ElementsAre("001122000013"));
}

// A dialogue that sends a board's second address needs boards of two: without them the start
// refuses it before anything is opened.
TEST(StationAddresses, ADialogueNamingMoreAddressesThanABoardTakesIsRefused) {
    StationRig rig("001122000010" + kTail);
    rig.dir.Write("two.dialogue",
                  "step set\nline \"setenv ethaddr {mac}\"\nline \"setenv eth1addr {mac#2}\"\n");
    cport::test::PtyPair device;
    StationProcess station(STATION_PATH,
                           ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now",
                                    "--dialogue", rig.dir.File("two.dialogue")}),
                           rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 2);
    EXPECT_THAT(station.Errors(),
                HasSubstr("sends address 2 of a board ({mac#2}): give --addresses 2 or more"));
    EXPECT_TRUE(rig.Record().empty());
}

// --verify compares what the board reports with its first address.
TEST(StationAddresses, TheCheckComparesTheFirstAddress) {
    StationRig rig("001122000010" + kTail);
    DevSimProcess device(DEVSIM_PATH,
                         {"--length", kLength, "--no-banner", "--report", "colon", "--count", "1"});
    StationProcess station(
        STATION_PATH,
        ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now", "--addresses", "2",
                 "--verify", "ethaddr=(\\S+)", "--verify-timeout", "10000"}),
        rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    ASSERT_EQ(station.Lines().size(), 1u);
    EXPECT_THAT(station.Lines()[0], HasSubstr("\"verified\":true,\"reported\":\"001122000010\""));
    EXPECT_THAT(rig.Events(), ::testing::Contains("001122000010 verified"));
}
