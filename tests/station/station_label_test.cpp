// Labels from mac-station for the simulated device on a pty: one for each device sent, as
// files, on a private CUPS server's queue; a printer that fails costs the label only (the
// outcome stands, label-failed goes to the record), and `mac-station label` prints it again
// for an address the record shows as sent, and for no other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "station/StationRig.h"
#include "support/BarcodeReader.h"
#include "support/CupsServer.h"
#include "support/DevSimProcess.h"
#include "support/RefusingPort.h"
#include "support/StationProcess.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;
const QString kLength = QString::number(kFile.size());

} // namespace

TEST(StationLabel, EachDeviceSentGetsAPngLabelThatReadsBack) {
    StationRig rig(kFile);
    // Devices without a banner: the next device's banner, still unread by a busy station when its "R" came,
    // reached the station in one block with it, and such a block is no answer.
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength, "--no-banner"});
    StationProcess station(
        STATION_PATH,
        ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "enter", "--label",
                 "png:" + rig.dir.Path(), "--label-set", "size=60x30"}),
        rig.ConfigHome());
    station.Input("\n");
    EXPECT_THAT(station.WaitForLine(1), HasSubstr("\"outcome\":\"sent\"")) << station.Errors();
    EXPECT_THAT(station.WaitForLine(1), HasSubstr(",\"label\":\"printed\",\"slot\":1,"));
    ASSERT_EQ(devsim.WaitFor("address"), "address 0011220000FF"); // ready for the next device
    station.Input("\n");
    EXPECT_THAT(station.WaitForLine(2), HasSubstr(",\"label\":\"printed\",\"slot\":1,")) << station.Errors();
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("label 00:11:22:00:00:FF: " + rig.dir.File("0011220000FF.png")));
    EXPECT_THAT(DecodeCodes({rig.dir.File("0011220000FF.png"), rig.dir.File("001122000100.png")}),
                UnorderedElementsAre("CODE-128:0011220000FF", "QR-Code:0011220000FF", "CODE-128:001122000100",
                                     "QR-Code:001122000100"));
    EXPECT_THAT(rig.Events(), ElementsAre("0011220000FF reserved", "0011220000FF sent",
                                          "001122000100 reserved", "001122000100 sent"));
}

// The printer refuses: the device is sent all the same, the failure is on standard error and
// in the record, and the label is printed again once there is a printer.
TEST(StationLabel, AFailedLabelLeavesTheOutcomeAndIsPrintedAgain) {
    StationRig rig(kFile);
    const cport::test::RefusingPort refusing;
    const std::string printer = refusing.Address();
    {
        DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength});
        StationProcess station(STATION_PATH,
                               ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--label", "zpl:" + printer, "--label-timeout", "2000"}),
                               rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 0) << station.Errors();
        EXPECT_THAT(station.WaitForLine(1), HasSubstr("\"outcome\":\"sent\""));
        EXPECT_THAT(station.WaitForLine(1),
                    HasSubstr(",\"label\":\"failed: the printer at " + printer + ": Connection refused"));
        EXPECT_THAT(station.Errors(),
                    HasSubstr("error: label 00:11:22:00:00:FF not printed: the printer at " + printer +
                              ": Connection refused"));
        // The hint is a command that runs as printed: to the same printer, which still refuses.
        const std::string errors = station.Errors();
        const std::string lead = "(print it again with: mac-station ";
        const size_t from = errors.find(lead), to = errors.find(')', from);
        ASSERT_NE(from, std::string::npos) << errors;
        const QStringList hint =
            QString::fromStdString(errors.substr(from + lead.size(), to - from - lead.size()))
                .split(' ', Qt::SkipEmptyParts);
        EXPECT_EQ(hint.mid(0, 2), QStringList({"label", "0011220000FF"}));
        StationProcess asHinted(STATION_PATH, hint, rig.ConfigHome());
        EXPECT_EQ(asHinted.Exit(), 1) << asHinted.Errors();
        EXPECT_THAT(asHinted.Errors(),
                    HasSubstr("label 00:11:22:00:00:FF not printed: the printer at " + printer));
    }
    const auto record = rig.Record();
    ASSERT_THAT(rig.Events(),
                ElementsAre("0011220000FF reserved", "0011220000FF sent", "0011220000FF label-failed"));
    EXPECT_THAT(record[2][7], HasSubstr("Connection refused"));

    // Again, to a folder; only an address the record shows as sent.
    StationProcess again(STATION_PATH,
                         ArgList({"label", "00:11:22:00:00:ff", "--mac-file", rig.MacFile(), "--label",
                                  "pdf:" + rig.dir.Path()}),
                         rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 0) << again.Errors();
    EXPECT_THAT(DecodeCodes({RasterisePdf(rig.dir.File("0011220000FF.pdf"), rig.dir.File("again"), 300)}),
                UnorderedElementsAre("CODE-128:0011220000FF", "QR-Code:0011220000FF"));
    EXPECT_THAT(PdfText(rig.dir.File("0011220000FF.pdf")), HasSubstr(record[1][1]))
        << "the station of the record";
    // The record's last word on that label is that it printed; the address stays as it was.
    EXPECT_THAT(rig.Events(), ElementsAre("0011220000FF reserved", "0011220000FF sent",
                                          "0011220000FF label-failed", "0011220000FF label-printed"));
    EXPECT_EQ(rig.Record().back()[7], "reprint");

    rig.dir.Write("mac-record.csv",
                  rig.dir.Read("mac-record.csv") +
                      "2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122000100,reserved,0,19,\n"
                      "2026-12-15T13:20:09.123Z,line3,/dev/ttyUSB0,001122000100,no-answer,0,19,\n");
    struct Case {
        const char* address;
        const char* says;
    };
    for (const Case& c :
         {Case{"001122000100", "shows it as no-answer"}, Case{"001122000777", "not in the record"}}) {
        StationProcess refused(
            STATION_PATH,
            ArgList({"label", c.address, "--mac-file", rig.MacFile(), "--label", "png:" + rig.dir.Path()}),
            rig.ConfigHome());
        EXPECT_EQ(refused.Exit(), 1) << c.address;
        EXPECT_THAT(refused.Errors(), HasSubstr(c.says)) << c.address;
        EXPECT_FALSE(std::filesystem::exists(rig.dir.File(std::string(c.address) + ".png"))) << c.address;
    }
}

// A folder that is not there is refused where it is named, before anything is programmed or stored.
TEST(StationLabel, AMissingFolderIsRefusedAtTheStartAndWhenStored) {
    StationRig rig(kFile);
    const std::string missing = rig.dir.File("no-such-folder");
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength});
    const QStringList station =
        ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"});
    for (const QStringList& args :
         {QStringList(station) << "--label" << QString::fromStdString("png:" + missing),
          ArgList({"label", "use", "pdf:" + missing})}) {
        StationProcess refused(STATION_PATH, args, rig.ConfigHome());
        EXPECT_EQ(refused.Exit(), 2) << args.join(' ').toStdString();
        EXPECT_THAT(refused.Errors(), HasSubstr("the label folder " + missing + " does not exist"));
        EXPECT_THAT(refused.Lines(), testing::IsEmpty());
    }
    EXPECT_THAT(rig.Record(), testing::IsEmpty());
    EXPECT_EQ(rig.Mac(), kFile);
    // Nothing stored: the station runs without labels.
    StationProcess plain(STATION_PATH, station, rig.ConfigHome());
    EXPECT_EQ(plain.Exit(), 0) << plain.Errors();
    EXPECT_THAT(plain.Errors(), Not(HasSubstr("label")));
}

// Labels on a print queue; the print server stops in the middle of the run: the next
// device is programmed all the same, its label fails within the label's time.
TEST(StationLabel, APrintQueueGetsTheLabelsAndAStoppedServerCostsOnlyALabel) {
    CupsServer cups;
    cups.AddFileQueue("line3");
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength, "--no-banner"}); // as above
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "enter", "--label", "cups:line3", "--label-timeout", "3000"}),
                           rig.ConfigHome());
    station.Input("\n");
    const std::string job = cups.NextJob("line3");
    ASSERT_EQ(job.rfind("%PDF", 0), 0u) << station.Errors();
    rig.dir.Write("job.pdf", job);
    EXPECT_THAT(DecodeCodes({RasterisePdf(rig.dir.File("job.pdf"), rig.dir.File("job"), 300)}),
                UnorderedElementsAre("CODE-128:0011220000FF", "QR-Code:0011220000FF"));
    ASSERT_TRUE(station.WaitForError("label 00:11:22:00:00:FF: print queue line3")) << station.Errors();

    cups.Stop();
    ASSERT_EQ(devsim.WaitFor("address"), "address 0011220000FF");
    station.Input("\n");
    EXPECT_THAT(station.WaitForLine(2), HasSubstr("\"outcome\":\"sent\""));
    EXPECT_TRUE(station.WaitForError("label 00:11:22:00:01:00 not printed")) << station.Errors();
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(rig.Events(), Contains("001122000100 label-failed"));
}

// Labels stored for this user ("label use") are what a station without --label prints,
// and what the window prints; "none" ends them.
TEST(StationLabel, StoredLabelsAreUsedWithoutTheOption) {
    StationRig rig(kFile);
    {
        StationProcess use(STATION_PATH,
                           ArgList({"label", "use", "pdf:" + rig.dir.Path(), "--label-set", "dpi=300"}),
                           rig.ConfigHome());
        EXPECT_EQ(use.Exit(), 0) << use.Errors();
        StationProcess bad(STATION_PATH,
                           ArgList({"label", "use", "pdf:" + rig.dir.Path(), "--label-set", "size=20x10"}),
                           rig.ConfigHome());
        EXPECT_EQ(bad.Exit(), 2);
        EXPECT_THAT(bad.Errors(), HasSubstr("too")) << "a layout too small is refused before it is stored";
    }
    const std::string settings = rig.dir.Read("config/mac-writer/HKEY_LOCAL_MACHINE.reg");
    EXPECT_THAT(settings, HasSubstr("\"Label\"=\"pdf:" + rig.dir.Path() + "\""));
    EXPECT_THAT(settings, HasSubstr("\"Label dpi\"=\"300\""));
    {
        DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength});
        StationProcess station(
            STATION_PATH, ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
            rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 0) << station.Errors();
    }
    EXPECT_THAT(DecodeCodes({RasterisePdf(rig.dir.File("0011220000FF.pdf"), rig.dir.File("p"), 300)}),
                UnorderedElementsAre("CODE-128:0011220000FF", "QR-Code:0011220000FF"));

    StationProcess none(STATION_PATH, ArgList({"label", "use", "none"}), rig.ConfigHome());
    EXPECT_EQ(none.Exit(), 0);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength});
    StationProcess station(
        STATION_PATH, ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
        rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("001122000100.pdf")));
}

// A verified device's label names the identity the check read from its console, and so
// does its label printed again, from the record's verification line.
TEST(StationLabel, TheLabelNamesTheDeviceItsCheckIdentified) {
    StationRig rig(kFile);
    {
        DevSimProcess devsim(
            DEVSIM_PATH, {"--delay", "300", "--length", kLength, "--report", "lower", "--identity", "SN%n"});
        StationProcess station(
            STATION_PATH,
            ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "console",
                     "simulated device", "--count", "1", "--verify", R"(ethaddr=(\S+))", "--identify",
                     R"(Serial: (\w+))", "--label", "pdf:" + rig.dir.Path()}),
            rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 0) << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr("label 00:11:22:00:00:FF: "));
        EXPECT_THAT(station.WaitForLine(1), HasSubstr("\"verified\":true"));
        EXPECT_THAT(station.WaitForLine(1), HasSubstr(",\"label\":\"printed\",\"slot\":1,"));
    }
    ASSERT_THAT(rig.Events(), Contains("0011220000FF verified"));
    EXPECT_THAT(PdfText(rig.dir.File("0011220000FF.pdf")), HasSubstr("ID SN1"));

    std::filesystem::create_directories(rig.dir.File("again"));
    // Started without a session: Qt's start has a runtime folder and says nothing about it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    StationProcess again(STATION_PATH,
                         ArgList({"label", "0011220000FF", "--mac-file", rig.MacFile(), "--label",
                                  "pdf:" + rig.dir.File("again"), "--label-set", "id-prefix=Device "}),
                         rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 0) << again.Errors();
    if (runtime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    EXPECT_THAT(PdfText(rig.dir.File("again/0011220000FF.pdf")), HasSubstr("Device SN1"));
    EXPECT_THAT(again.Errors(), Not(HasSubstr("XDG_RUNTIME_DIR")));
}
