// The window and mac-station are two front ends on one core: on the same work (a device that
// stores its address, one that says nothing while the next one's banner arrives, one more)
// they write the same record, time and port aside, under the station's one name.
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/WindowRig.h"
#include "support/DevSimProcess.h"
#include "support/RecordReader.h"
#include "support/StationProcess.h"

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;
const QStringList kDevices{
    "--count",  "3",     "--delay",    "300",   "--length",    QString::number(kFile.size()),
    "--report", "colon", "--identity", "SN-%n", "--behaviour", "gsg"};

// The record's lines without their time and port.
std::vector<std::string> Comparable(const std::vector<std::vector<std::string>>& record) {
    std::vector<std::string> lines;
    for (auto fields : record) {
        if (fields.size() < 8) {
            lines.push_back("?");
            continue;
        }
        fields[0] = fields[2] = "";
        std::string line;
        for (const std::string& f : fields)
            line += f + "|";
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(FrontEnds, TheWindowAndMacStationWriteTheSameRecord) {
    std::vector<std::string> window, station;
    {
        DevSimProcess devsim(DEVSIM_PATH, kDevices);
        WindowRig rig(devsim.Path(), kFile,
                      "\"VerifyPattern\"=\"ethaddr=(\\\\S+)\"\n\"IdentifyPattern\"=\"Serial: (\\\\S+)\"\n"
                      "\"VerifyTimeout\"=dword:00002710\n\"LedgerStation\"=\"bench1\"\n");
        ASSERT_TRUE(rig.form->ComPort->Connected());
        for (size_t device = 1; device <= 3; ++device) {
            ASSERT_TRUE(WaitUntil([&] { return devsim.Count("banner") >= int(2 * device - 1); }, 10000));
            rig.form->ToolButton1->click();
            // Its check's line (verified, or unverified once the next banner came) ends it.
            ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() >= 3 * device; }, 10000))
                << device << rig.Log();
        }
        window = Comparable(rig.Record());
    }
    {
        DevSimProcess devsim(DEVSIM_PATH, kDevices);
        TempDir dir;
        dir.Write("mac.txt", kFile);
        StationProcess mac(STATION_PATH,
                           {"--port", QString::fromStdString(devsim.Path()), "--mac-file",
                            QString::fromStdString(dir.File("mac.txt")), "--trigger", "enter", "--verify",
                            R"(ethaddr=(\S+))", "--identify", R"(Serial: (\S+))", "--verify-timeout", "10000",
                            "--station", "bench1"},
                           dir.File("config"));
        ASSERT_TRUE(mac.WaitForError(" open, ")) << mac.Errors();
        for (int device = 1; device <= 3; ++device) {
            ASSERT_TRUE(WaitUntil([&] { return devsim.Count("banner") >= 2 * device - 1; }, 10000));
            mac.Input("\n");
            ASSERT_NE(mac.WaitForLine(device), "") << device << mac.Errors();
        }
        mac.CloseInput();
        EXPECT_EQ(mac.Exit(), 1) << mac.Errors(); // one device was not verified
        station = Comparable(cport::test::RecordFields(dir.File("mac-record.csv")));
    }
    EXPECT_EQ(window, station);
    ASSERT_EQ(window.size(), 9u);
    EXPECT_THAT(window[5], testing::HasSubstr("|bench1||001122000100|unverified|"));
    EXPECT_THAT(window[5], testing::HasSubstr("device=SN-2; another device's identity appeared"));
    EXPECT_THAT(window[8], testing::HasSubstr("|001122000101|verified|"));
    EXPECT_THAT(window[8], testing::HasSubstr("device=SN-3"));
}
