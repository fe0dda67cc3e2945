// mac-station keeping each device's console: the files beside the record's lines, the bytes
// as the device sent them and their plain text, and a folder that cannot take them refused.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"
#include "support/TempDir.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;
const QString kLength = QString::number(kFile.size());

// The file a record's detail names: "...; transcript=NAME.log" last.
std::string Named(const std::string& detail) {
    const size_t at = detail.rfind("; transcript=");
    return at == std::string::npos ? "" : detail.substr(at + 13);
}

} // namespace

// Two devices: one reports its address, one says nothing. Each check line names its own
// transcript, named after its time, address and serial; the .log holds what the device sent
// after the trigger, escapes and carriage returns included, the .txt its plain lines.
TEST(StationTranscript, EachCheckLineNamesItsDevicesConsole) {
    StationRig rig(kFile);
    std::filesystem::create_directories(rig.dir.File("transcripts"));
    const std::string folder = rig.dir.File("transcripts");
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--delay", "300", "--length", kLength, "--report",
                                       "lower", "--identity", "SN%n", "--behaviour", "gs"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "enter", "--verify", R"(ethaddr=(\S+))", "--identify", R"(Serial: (\w+))",
                                    "--verify-timeout", "700", "--transcripts", folder}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
    ASSERT_EQ(devsim.WaitFor("banner"), "banner");
    station.Input("\n");
    ASSERT_NE(station.WaitForLine(1), "") << station.Errors();
    ASSERT_EQ(devsim.WaitFor("banner", 2), "banner");
    station.Input("\n");
    ASSERT_NE(station.WaitForLine(2), "") << station.Errors();
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 1) << station.Errors();

    const auto record = rig.Record();
    ASSERT_EQ(record.size(), 6u);
    EXPECT_EQ(record[1][7], "verifying") << "a sent line with a check to come names no transcript";
    const std::string verified = record[2][7], unverified = record[5][7];
    EXPECT_THAT(verified, StartsWith("reported=0011220000FF; device=SN1; transcript="));
    EXPECT_THAT(unverified, StartsWith("reported=; device=SN2; no report within 700 ms; transcript="));
    const std::string first = Named(verified), second = Named(unverified);
    EXPECT_THAT(first, EndsWith("Z_0011220000FF_SN1.log"));
    EXPECT_THAT(second, EndsWith("Z_001122000100_SN2.log"));

    const std::string log = rig.dir.Read("transcripts/" + first);
    EXPECT_THAT(log, HasSubstr("\x1b[1mstored\x1b[0m ethaddr=\x1b[33m00:11:22:00:00:ff\x1b[0m\r\n"));
    EXPECT_THAT(log, EndsWith("\x1b[0m\r\n"))
        << "it ends with the report; the banner after it is not its own";
    const std::string txt = rig.dir.Read("transcripts/" + first.substr(0, first.size() - 4) + ".txt");
    EXPECT_THAT(txt, HasSubstr("stored ethaddr=00:11:22:00:00:ff\n"));
    EXPECT_THAT(txt, Not(HasSubstr("\x1b")));
    EXPECT_THAT(txt, Not(HasSubstr("\r")));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + second));
}

// A folder that is missing or cannot be written stops the station before the MAC file or
// its record is touched.
TEST(StationTranscript, AFolderThatCannotTakeThemIsRefused) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "1"});
    rig.dir.Write("a-file", "");
    for (const std::string& folder : {rig.dir.File("missing"), rig.dir.File("a-file")}) {
        StationProcess station(STATION_PATH,
                               ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--transcripts", folder}),
                               rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 2) << folder;
        EXPECT_THAT(station.Errors(), HasSubstr("--transcripts")) << folder;
    }
    EXPECT_EQ(rig.Mac(), kFile);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("mac-record.csv")));
}
