// mac-station on a disk that fails under it (a FUSE filesystem the test serves): the outcome
// line of data that went out cannot be written, or cannot be flushed. The station stops
// programming, its line says the data went out and was not recorded, the status is 1, and
// the next start hands the address to no other device.
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/FaultFs.h"
#include "support/QtWait.h"
#include "support/StationProcess.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;

// The record's events as "address event", read beside the mount.
std::vector<std::string> Events(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> events;
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::vector<std::string> f(1);
        for (char c : line) {
            if (c == ',')
                f.emplace_back();
            else
                f.back() += c;
        }
        if (f.size() >= 5) events.push_back(f[3] + " " + f[4]);
    }
    return events;
}

// mac.txt put on the failing disk (written beside the mount); its path through the mount.
std::string MacFileOn(FaultFs& disk) {
    std::ofstream(disk.Backing() + "mac.txt", std::ios::binary) << kFile;
    return disk.Path() + "mac.txt";
}

} // namespace

TEST(StationDiskFault, AnOutcomeLineTheDiskRefusesStopsTheStation) {
    if (const std::string why = FaultFs::CannotMount(); !why.empty()) GTEST_SKIP() << why;
    for (bool flush : {false, true}) {
        FaultFs disk;
        StationRig rig(kFile); // the window's settings; the files are on the failing disk
        const std::string macFile = MacFileOn(disk);
        DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", QString::number(kFile.size())});
        StationProcess station(
            STATION_PATH, ArgList({"--port", devsim.Path(), "--mac-file", macFile, "--trigger", "enter"}),
            rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
        // The record has its header: the reservation's line passes, the outcome's fails.
        if (flush)
            disk.FailFlush("mac-record.csv", 2);
        else
            disk.FailWrite("mac-record.csv", 2);
        station.Input("\n");
        const std::string line = station.WaitForLine(1);
        EXPECT_THAT(line, HasSubstr("\"address\":\"0011220000FF\",\"outcome\":\"sent\"")) << flush;
        EXPECT_THAT(line, HasSubstr("\"recorded\":false")) << flush;
        EXPECT_EQ(station.Exit(), 1) << "it stopped without waiting for its input to end: "
                                     << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr("Cannot write the production record"));
        EXPECT_THAT(station.Errors(), HasSubstr("Input/output error"));
        EXPECT_THAT(station.Errors(), HasSubstr("could not be recorded"));
        EXPECT_EQ(devsim.WaitFor("config"), DevSimProcess::ConfigLine(kFile)) << "the data went out";

        // The disk is well again: the next start burns what it cannot know and goes on.
        disk.FailWrite("", 0);
        disk.FailFlush("", 0);
        StationProcess again(STATION_PATH,
                             ArgList({"--port", devsim.Path(), "--mac-file", macFile, "--trigger", "now"}),
                             rig.ConfigHome());
        EXPECT_EQ(again.Exit(), 0) << again.Errors();
        EXPECT_THAT(again.WaitForLine(1), HasSubstr("\"address\":\"001122000100\",\"outcome\":\"sent\""));
        EXPECT_THAT(again.WaitForLine(1), Not(HasSubstr("recorded")));
        // A line written but not flushed stands; one never written is settled at the start.
        EXPECT_THAT(Events(disk.Backing() + "mac-record.csv"),
                    ElementsAre("0011220000FF reserved", flush ? "0011220000FF sent" : "0011220000FF failed",
                                "001122000100 reserved", "001122000100 sent"))
            << flush;
    }
}

// A retry whose lines the disk refuses: that try is not made, the address is burnt (the record
// may not show it given back), and the next start settles it and goes on past it.
TEST(StationDiskFault, ARetryTheDiskRefusesBurnsTheAddress) {
    if (const std::string why = FaultFs::CannotMount(); !why.empty()) GTEST_SKIP() << why;
    FaultFs disk;
    StationRig rig(kFile);
    const std::string macFile = MacFileOn(disk);
    {
        DevSimProcess silent(DEVSIM_PATH, {"--answer", "none", "--no-banner"});
        StationProcess station(STATION_PATH,
                               ArgList({"--port", silent.Path(), "--mac-file", macFile, "--trigger", "enter",
                                        "--timeout", "300", "--retries", "2"}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
        disk.FailWrite("mac-record.csv", 2); // the header and the reservation pass
        station.Input("\n");
        const std::string line = station.WaitForLine(1);
        EXPECT_THAT(line, HasSubstr("\"address\":\"0011220000FF\",\"outcome\":\"no-answer\""))
            << station.Errors();
        EXPECT_THAT(line, HasSubstr("\"tries\":1"));
        EXPECT_THAT(station.Errors(), HasSubstr("Input/output error"));
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
    }
    disk.FailWrite("", 0);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", QString::number(kFile.size())});
    StationProcess again(STATION_PATH,
                         ArgList({"--port", devsim.Path(), "--mac-file", macFile, "--trigger", "now"}),
                         rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 0) << again.Errors();
    EXPECT_THAT(again.WaitForLine(1), HasSubstr("\"address\":\"001122000100\",\"outcome\":\"sent\""));
    EXPECT_THAT(Events(disk.Backing() + "mac-record.csv"),
                ElementsAre("0011220000FF reserved", "0011220000FF failed", "001122000100 reserved",
                            "001122000100 sent"));
}

// A dialogue's outcome follows the same rule: the address was saved on the board, its line
// could not be written, so the station stops and says so, and the next start burns it.
TEST(StationDiskFault, ADialoguesOutcomeTheDiskRefusesStopsTheStation) {
    if (const std::string why = FaultFs::CannotMount(); !why.empty()) GTEST_SKIP() << why;
    FaultFs disk;
    StationRig rig(kFile);
    const std::string macFile = MacFileOn(disk);
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", board.Path(), "--mac-file", macFile, "--trigger", "enter",
                                    "--dialogue", "u-boot"}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
    disk.FailWrite("mac-record.csv", 2); // the reservation's line passes, the outcome's fails
    station.Input("\n");
    const std::string line = station.WaitForLine(1, 30000);
    EXPECT_THAT(line, HasSubstr("\"address\":\"0011220000FF\",\"outcome\":\"sent\""));
    EXPECT_THAT(line, HasSubstr("\"recorded\":false"));
    EXPECT_EQ(station.Exit(30000), 1) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("could not be recorded"));
    EXPECT_EQ(board.Count("saved"), 1) << "the address is in the board";

    disk.FailWrite("", 0);
    StationProcess again(STATION_PATH,
                         ArgList({"--port", board.Path(), "--mac-file", macFile, "--trigger", "now"}),
                         rig.ConfigHome());
    again.Exit(30000);
    EXPECT_THAT(Events(disk.Backing() + "mac-record.csv"), testing::Contains("0011220000FF failed"))
        << "settled at the start, never handed out again";
    EXPECT_THAT(Events(disk.Backing() + "mac-record.csv"), Not(testing::Contains("0011220000FF given-back")));
}

// With several slots the reservations' lines are flushed off the station's thread: a flush
// the disk refuses sends no "S" to any slot waiting for it, stops programming (status 2, as a
// reservation that fails at once), and the next start burns those addresses and moves mac.txt
// past them.
TEST(StationDiskFault, AReservationFlushTheDiskRefusesSendsNothingToAnySlot) {
    if (const std::string why = FaultFs::CannotMount(); !why.empty()) GTEST_SKIP() << why;
    FaultFs disk;
    StationRig rig(kFile);
    const std::string macFile = MacFileOn(disk);
    const QStringList options{"--delay", "0", "--length", QString::number(kFile.size()), "--no-banner"};
    DevSimProcess first(DEVSIM_PATH, options), second(DEVSIM_PATH, options);
    {
        StationProcess station(STATION_PATH,
                               ArgList({"--port", first.Path(), "--port", second.Path(), "--mac-file",
                                        macFile, "--trigger", "enter"}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError("slot 2: port ")) << station.Errors();
        disk.FailFlush("mac-record.csv", 1);
        station.Input("\n");
        EXPECT_EQ(station.Exit(), 2) << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr("Input/output error"));
        EXPECT_THAT(station.Errors(), HasSubstr("Nothing sent"));
        EXPECT_TRUE(station.Lines().empty()) << station.Errors();
    }
    EXPECT_EQ(first.Count("S"), 0);
    EXPECT_EQ(second.Count("S"), 0);

    disk.FailFlush("", 0);
    StationProcess again(
        STATION_PATH,
        ArgList({"--port", first.Path(), "--port", second.Path(), "--mac-file", macFile, "--trigger", "now"}),
        rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 0) << again.Errors();
    const std::vector<std::string> events = Events(disk.Backing() + "mac-record.csv");
    EXPECT_THAT(events, testing::IsSupersetOf({"0011220000FF failed", "001122000100 failed",
                                               "001122000101 sent", "001122000102 sent"}));
    EXPECT_THAT(events, Not(testing::Contains("0011220000FF sent")));
    EXPECT_THAT(events, Not(testing::Contains("001122000100 sent")));
}
