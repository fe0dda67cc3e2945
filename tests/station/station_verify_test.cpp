// mac-station checking each device against its console: the simulated device reports the
// address it stored (rightly, wrongly, or not at all) and its serial number, and the JSON
// lines, the record, mac.txt and the exit status agree.
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/MacFileSource.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/StationProcess.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;
const QString kLength = QString::number(kFile.size());
const std::string kVerify = R"(ethaddr=(\S+))";
const std::string kIdentify = R"(Serial: (\w+))";

// "address outcome verified reported device" of a JSON line, for comparing whole runs.
std::string Summary(const std::string& json) {
    using cport::test::JsonField;
    return JsonField(json, "address") + " " + JsonField(json, "outcome") + " " + JsonField(json, "verified") +
           " " + JsonField(json, "reported") + " " + JsonField(json, "device");
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

} // namespace

// Three devices in turn: one stores what it got, one the next address, one says nothing.
// The wrong one's address is recorded as in a device and skipped by mac.txt; the silent one
// is unverified once the time is up; nothing is reused and the status says not all verified.
TEST(StationVerify, VerifiedMismatchAndUnverifiedAgreeInJsonAndRecord) {
    StationRig rig(kFile);
    // Devices answer "R" a while after "S", once what they printed before has been read: an
    // answer that runs into console output is not "R".
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "3", "--delay", "300", "--length", kLength, "--report",
                                       "lower", "--identity", "SN%n", "--behaviour", "gws"});
    StationProcess station(
        STATION_PATH,
        ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "enter", "--verify",
                 kVerify, "--identify", kIdentify, "--verify-timeout", "700"}),
        rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
    ASSERT_EQ(devsim.WaitFor("banner"), "banner");
    for (int device = 1; device <= 3; ++device) {
        station.Input("\n");
        ASSERT_NE(station.WaitForLine(device), "") << device << station.Errors();
        if (device < 3) {
            ASSERT_EQ(devsim.WaitFor("banner", 2 * device + 1), "banner") << Joined(devsim.Lines());
        }
    }
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 1) << station.Errors();
    std::vector<std::string> lines;
    for (const std::string& json : station.Lines())
        lines.push_back(Summary(json));
    EXPECT_THAT(lines,
                ElementsAre("0011220000FF sent true 0011220000FF SN1",
                            "001122000100 sent false 001122000101 SN2", "001122000102 sent false null SN3"));
    EXPECT_THAT(rig.Events(),
                ElementsAre("0011220000FF reserved", "0011220000FF sent", "0011220000FF verified",
                            "001122000100 reserved", "001122000100 sent", "001122000100 mismatch",
                            "001122000101 mismatch", "001122000102 reserved", "001122000102 sent",
                            "001122000102 unverified"));
    const auto record = rig.Record();
    EXPECT_EQ(record[1][7], "verifying");
    EXPECT_EQ(record[2][7], "reported=0011220000FF; device=SN1");
    EXPECT_EQ(record[6][7], "sent=001122000100; device=SN2; in a device");
    EXPECT_EQ(record[9][7], "reported=; device=SN3; no report within 700 ms");
    EXPECT_EQ(rig.Mac(), "001122000103" + kTail);
}

// Programming by the console: the device's own banner after programming starts nothing;
// once the line was quiet, the next banner does, even when it is the same board again
// (reworked, same serial number): two events, both verified, status 0.
TEST(StationVerify, ConsoleTriggerWaitsForQuietAndTakesAReworkedBoardAgain) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--delay", "300", "--length", kLength, "--report",
                                       "colon", "--identity", "BOARD7", "--between", "900"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "console", "devsim.*simulated device$", "--count", "2", "--verify",
                                    kVerify, "--identify", kIdentify, "--quiet", "400"}),
                           rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    std::vector<std::string> lines;
    for (const std::string& json : station.Lines())
        lines.push_back(Summary(json));
    EXPECT_THAT(lines, ElementsAre("0011220000FF sent true 0011220000FF BOARD7",
                                   "001122000100 sent true 001122000100 BOARD7"));
    EXPECT_THAT(station.Errors(), HasSubstr("before the line was quiet after the last device was ignored"));
    EXPECT_EQ(devsim.Count("S"), 2) << "the banner after programming started no exchange";
    EXPECT_EQ(rig.Mac(), "001122000101" + kTail);
}

// A check that cannot end by a report: the next trigger, a stop signal, a crash. Each is
// unverified; the crash is settled when the MAC file is opened next.
TEST(StationVerify, ACheckCutShortIsUnverified) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "300", "--length", kLength, "--report", "dash",
                                       "--behaviour", "s", "--no-banner"});
    {
        StationProcess station(STATION_PATH,
                               ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "enter", "--verify", kVerify, "--verify-timeout", "60000"}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
        station.Input("\n");
        ASSERT_TRUE(station.WaitForError("checking 00:11:22:00:00:FF"));
        ASSERT_EQ(devsim.WaitFor("report"), "report none");
        station.Input("\n"); // the operator moves on
        ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"verified\":false")) << station.Errors();
        ASSERT_TRUE(station.WaitForError("checking 00:11:22:00:01:00"))
            << station.Errors() << Joined(devsim.Lines());
        station.Signal(SIGTERM);
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
        ASSERT_THAT(station.Lines(), SizeIs(2));
        EXPECT_THAT(station.Lines()[1], HasSubstr("\"verified\":false"));
    }
    {
        StationProcess station(STATION_PATH,
                               ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--verify", kVerify, "--verify-timeout", "60000"}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError("checking 00:11:22:00:01:01"));
        station.Signal(SIGKILL);
        EXPECT_EQ(station.Exit(), -1);
    }
    TMacFileSource next(rig.dir.Path());
    next.Open();
    next.Close();
    EXPECT_THAT(rig.Events(),
                ElementsAre("0011220000FF reserved", "0011220000FF sent", "0011220000FF unverified",
                            "001122000100 reserved", "001122000100 sent", "001122000100 unverified",
                            "001122000101 reserved", "001122000101 sent", "001122000101 unverified"));
    const auto record = rig.Record();
    EXPECT_THAT(record[2][7], HasSubstr("the next device was triggered before this one reported"));
    EXPECT_THAT(record[5][7], HasSubstr("stopped by SIGTERM before the device reported"));
    EXPECT_THAT(record[8][7], HasSubstr("the station stopped before the device reported"));
    EXPECT_EQ(rig.Mac(), "001122000102" + kTail);
}

// Patterns that cannot be used are refused before anything is opened; --identify alone
// adds the device and a null "verified" to each line.
TEST(StationVerify, PatternsAreCheckedAndIdentityAloneIsReported) {
    StationRig rig(kFile);
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--verify", R"(ethaddr=\S+)"}, "--verify: \"ethaddr=\\S+\" needs exactly one capture group"},
             {{"--identify", "(a)(b)"}, "it has 2"},
             {{"--verify", "(unclosed"}, "is not a regular expression"},
             {{"--verify-timeout", "0"}, "--verify-timeout: \"0\" is not a number from 1"},
             {{"--verify"}, "--verify needs a value"}}) {
        QStringList list = ArgList({"--port", "/dev/null", "--mac-file", rig.MacFile(), "--trigger", "now"});
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        StationProcess station(STATION_PATH, list, rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 2) << message;
        EXPECT_THAT(station.Errors(), HasSubstr(message));
    }
    EXPECT_EQ(rig.Mac(), kFile);

    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "300", "--length", kLength, "--identity", "SN9"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "console", "simulated device", "--count", "1", "--identify", kIdentify}),
                           rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    ASSERT_THAT(station.Lines(), SizeIs(1));
    EXPECT_EQ(Summary(station.Lines()[0]), "0011220000FF sent null null SN9");
    EXPECT_EQ(rig.Record()[1][7], "device=SN9") << "the sent line names the device";
}
