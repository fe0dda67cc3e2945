// mac-station as a line runs it: against the simulated device on a pty, with its triggers,
// its answers on standard output, its exit status, and its record.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "device/Termios2.h"
#include "station/MacFile.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/PtyPair.h"
#include "support/QtWait.h"
#include "support/StationProcess.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "0011220000FF" + kTail;
const QString kLength = QString::number(kFile.size());

std::string Json(const std::string& address, const std::string& outcome, size_t sent) {
    return "{\"address\":\"" + address + "\",\"outcome\":\"" + outcome +
           "\",\"sent\":" + std::to_string(sent) + ",\"total\":" + std::to_string(kFile.size());
}

std::string ProcessName(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

// Standard input from a file (or /dev/null), as a script may give it: each line is a
// trigger, and the file's end ends the station once its exchange is over.
TEST(Station, TriggersFromAFileRunToItsEnd) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--length", kLength});
    rig.StorePort(devsim.Path());
    const std::string triggers = rig.ConfigHome() + "/triggers.txt";
    std::ofstream(triggers) << "\n";
    StationProcess station(STATION_PATH, ArgList({"--trigger", "enter", "--mac-file", rig.MacFile()}),
                           rig.ConfigHome(), triggers);
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    ASSERT_EQ(station.Lines().size(), 1u) << station.Errors();
    EXPECT_THAT(station.Lines()[0], HasSubstr(Json("0011220000FF", "sent", kFile.size())));

    StationProcess none(STATION_PATH, ArgList({"--trigger", "enter", "--mac-file", rig.MacFile()}),
                        rig.ConfigHome(), "/dev/null");
    EXPECT_EQ(none.Exit(), 0) << none.Errors();
    EXPECT_THAT(none.Lines(), IsEmpty());
    EXPECT_EQ(rig.Mac(), "001122000100" + kTail);
}

// A station set up with the window needs only its trigger (and here the MAC file); lines
// on standard input start exchanges, and one that comes during an exchange is ignored.
TEST(Station, EnterProgramsOneDevicePerLineAndIgnoresLinesDuringAnExchange) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "400", "--length", kLength});
    rig.StorePort(devsim.Path());
    StationProcess station(STATION_PATH, ArgList({"--trigger", "enter", "--mac-file", rig.MacFile()}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("115200 8-None-1, None")) << station.Errors();

    station.Input("\n");
    ASSERT_EQ(devsim.WaitFor("S"), "S");
    station.Input("scanned-serial-4711\n"); // during the exchange
    EXPECT_THAT(station.WaitForLine(1), HasSubstr(Json("0011220000FF", "sent", kFile.size())));
    EXPECT_TRUE(station.WaitForError("ignored"));
    station.Input("\n");
    EXPECT_THAT(station.WaitForLine(2), HasSubstr(Json("001122000100", "sent", kFile.size())));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_EQ(station.Lines().size(), 2u) << "the ignored line started nothing";
    // "sent" is the station's word: the device may still be reading its data.
    EXPECT_EQ(devsim.WaitFor("address", 2), "address 001122000100");
    EXPECT_EQ(devsim.Count("address"), 2);
    EXPECT_EQ(rig.Mac(), "001122000101" + kTail);
    EXPECT_THAT(rig.Events(), ElementsAre("0011220000FF reserved", "0011220000FF sent",
                                          "001122000100 reserved", "001122000100 sent"));
    const auto record = rig.Record();
    EXPECT_EQ(record[0][2], devsim.Path());
    EXPECT_THAT(record[0][1], HasSubstr(":" + devsim.Path().substr(5))) << "the station names its port";
    EXPECT_EQ(record[1][5], std::to_string(kFile.size()));
}

TEST(Station, ConsoleProgramsEachDeviceWhoseBannerMatches) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "3", "--delay", "0", "--length", kLength, "--log",
                                       QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "console", "devsim.*simulated device$", "--count", "3"}),
                           rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_EQ(devsim.WaitFor("done"), "done") << "the last device has logged what it got";
    EXPECT_THAT(station.Lines(), ::testing::SizeIs(3));
    EXPECT_THAT(rig.Received(), ElementsAre("0011220000FF", "001122000100", "001122000101"));
    EXPECT_EQ(rig.Mac(), "001122000102" + kTail);
}

// When it is done, the station closes the port once the last data is out, and the line is
// as it was before: here another program holds it open, at 4800 and line by line.
TEST(Station, GivesTheLineBackAsItFoundItOnceTheDataIsOut) {
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0", "--length", kLength});
    // The line as a console left it (the tty keeps it while the device is there); a program that
    // still held the port would make the station refuse it.
    int other = ::open(devsim.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(other, &found), 0);
    cfmakeraw(&found);
    found.c_lflag |= ICANON;
    cfsetspeed(&found, B4800);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &found), 0);
    ::close(other);

    StationProcess station(
        STATION_PATH, ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
        rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    other = ::open(devsim.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B4800));
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_EQ(devsim.WaitFor("config"), DevSimProcess::ConfigLine(kFile)) << "the device got all of its data";
    ::close(other);
}

// No "R" in time: the address is given back and recorded as no-answer; so is one awaiting
// "R" when SIGTERM comes. Nothing else is written, and the status says it failed.
TEST(Station, AnAddressNoDeviceTookIsGivenBack) {
    struct Case {
        const char* name;
        std::string timeout;
        bool signal;
        const char* outcome;
    } cases[] = {{"no answer in time", "300", false, "no-answer"},
                 {"SIGTERM while awaiting R", "60000", true, "given-back"}};
    for (const Case& c : cases) {
        StationRig rig(kFile);
        DevSimProcess devsim(DEVSIM_PATH, {"--answer", "none"});
        StationProcess station(STATION_PATH,
                               ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--timeout", c.timeout}),
                               rig.ConfigHome());
        ASSERT_EQ(devsim.WaitFor("S"), "S") << c.name;
        if (c.signal) station.Signal(SIGTERM);
        EXPECT_EQ(station.Exit(), 1) << c.name << station.Errors();
        ASSERT_THAT(station.Lines(), ::testing::SizeIs(1)) << c.name;
        EXPECT_THAT(station.Lines()[0],
                    HasSubstr(Json("0011220000FF", c.outcome, 0) +
                              ",\"s_to_r_ms\":null,\"r_to_end_ms\":null,\"slot\":1,\"port\":"))
            << c.name;
        EXPECT_EQ(rig.Mac(), kFile) << c.name;
        EXPECT_THAT(rig.Events(),
                    ElementsAre("0011220000FF reserved", std::string("0011220000FF ") + c.outcome))
            << c.name;
    }
}

// The block's last address is programmed like any other, once; then the station says the
// supply is used up, also at its next start (the record's line for FFFFFF tells it).
TEST(Station, TheLastAddressOfABlockIsProgrammedOnceThenTheSupplyIsUsedUp) {
    StationRig rig("001122FFFFFE" + kTail);
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--delay", "0", "--length", kLength, "--log",
                                       QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "console", "devsim.*simulated device$", "--count", "2"}),
                           rig.ConfigHome());
    station.Exit();
    EXPECT_EQ(devsim.WaitFor("done"), "done");
    EXPECT_THAT(station.Errors(), HasSubstr("Give me a MAC address"));
    EXPECT_THAT(rig.Received(), ElementsAre("001122FFFFFE", "001122FFFFFF"));
    EXPECT_EQ(rig.Mac(), "001122FFFFFF" + kTail) << "never wrapped round";
    const std::vector<std::string> events{"001122FFFFFE reserved", "001122FFFFFE sent",
                                          "001122FFFFFF reserved", "001122FFFFFF sent"};
    EXPECT_EQ(rig.Events(), events);

    cport::test::PtyPair device;
    StationProcess again(STATION_PATH,
                         ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
                         rig.ConfigHome());
    EXPECT_EQ(again.Exit(), 3) << again.Errors();
    EXPECT_THAT(again.Errors(), HasSubstr("Give me a MAC address"));
    EXPECT_EQ(rig.Events(), events);
    EXPECT_EQ(rig.Mac(), "001122FFFFFF" + kTail);
}

// --baud is the line's rate as given, on the table of the window's rates or not, and the
// open line says the rate the line reads back (a pty keeps any rate, as the adapter would).
TEST(Station, RunsTheLineAtTheRateGivenAndSaysTheRateReadBack) {
    for (const char* rate : {"230400", "250000", "921600", "1000000", "115200", "256000", "300"}) {
        StationRig rig(kFile);
        cport::test::PtyPair device;
        StationProcess station(STATION_PATH,
                               ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "enter", "--baud", rate}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError(std::string("open, ") + rate + " 8-None-1")) << station.Errors();
        EXPECT_THAT(station.Errors(),
                    HasSubstr("MAC block 00:11:22:00:00:00 to 00:11:22:FF:FF:FF (16,777,216 "
                              "addresses): "))
            << "the block is said at start";
        cport::LineTermios line;
        ASSERT_EQ(cport::Termios2Get(device.Master(), line), 0); // a pty's master reads its device's
        EXPECT_EQ(line.ospeed, std::stoul(rate)) << rate;
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 0) << station.Errors();
    }
}

// Bad input: the message names what is wrong, the status says what kind, and nothing is
// written beyond what happened.
TEST(Station, RefusesBadArgumentsAndFilesWithAClearMessage) {
    cport::test::PtyPair device;
    struct Case {
        std::vector<std::string> args;
        std::string macTxt;
        bool storePort;
        int status;
        const char* message;
    } cases[] = {
        {{"--bogus"}, kFile, true, 2, "unknown option \"--bogus\""},
        {{"--baud"}, kFile, true, 2, "--baud needs a value"},
        {{"--baud", "fast"}, kFile, true, 2, "--baud: \"fast\" is not a number"},
        {{"--data-bits", "9"}, kFile, true, 2, "--data-bits: \"9\" is not a number from 5 to 8"},
        {{"--parity", "weird"},
         kFile,
         true,
         2,
         "--parity: \"weird\" is not one of none, odd, even, mark, space"},
        {{"--stop-bits", "3"}, kFile, true, 2, "--stop-bits: \"3\" is not one of 1, 1.5, 2"},
        {{"--flow", "both"}, kFile, true, 2, "--flow: \"both\" is not one of none, hardware, software"},
        {{"--trigger", "sometimes"},
         kFile,
         true,
         2,
         "--trigger: \"sometimes\" is not one of enter, now, console"},
        {{"--trigger", "console"}, kFile, true, 2, "--trigger console needs a REGEX"},
        {{"--trigger", "console", "(boot"}, kFile, true, 2, "is not a regular expression"},
        {{"--count", "0"}, kFile, true, 2, "--count: \"0\" is not a number from 1"},
        {{"--timeout", "-5"}, kFile, true, 2, "--timeout: \"-5\" is not a number from 1"},
        {{}, "00112", true, 2, "mac.txt\": 5 bytes long"},
        {{}, "0011220000ff", true, 2, "byte 11 is 'f'"},
        {{}, kFile, false, 2, "no port: the window has stored none and no --port was given"},
        {{"--last-address", "nope"}, kFile, true, 2, "--last-address: \"nope\" is not a MAC address"},
        {{}, "011122000000" + kTail, true, 2, "holds 01:11:22:00:00:00, a multicast address"},
        {{"--port", "/dev/no-such-tty"},
         kFile,
         true,
         2,
         "cannot open /dev/no-such-tty: Unable to open com port"},
    };
    for (const Case& c : cases) {
        StationRig rig(c.macTxt);
        if (c.storePort) rig.StorePort(device.Path());
        QStringList args = ArgList({"--mac-file", rig.MacFile(), "--trigger", "now"});
        for (const std::string& a : c.args)
            args << QString::fromStdString(a);
        StationProcess station(STATION_PATH, args, rig.ConfigHome());
        const std::string what = args.join(' ').toStdString();
        EXPECT_EQ(station.Exit(), c.status) << what;
        EXPECT_THAT(station.Errors(), HasSubstr(c.message)) << what;
        EXPECT_THAT(station.Lines(), IsEmpty()) << what;
        EXPECT_EQ(rig.Mac(), c.macTxt) << what;
        EXPECT_THAT(rig.Record(), IsEmpty()) << what;
    }

    // A port that cannot be opened is found before the MAC file's record is made. /dev/null, which every
    // process has open, is no serial device rather than one in use; a name that is no path is said as
    // the path it stands for.
    const struct {
        const char* port;
        std::string says;
    } refused[] = {
        {"/dev/no-such-tty", "Unable to open com port (win error code: 2)\n/dev/no-such-tty is not there."},
        {"/dev/null", "Unable to open com port (win error code: 1)\n/dev/null is not a serial device."},
        {"no-such-tty", "--port no-such-tty is /dev/no-such-tty\n"},
    };
    for (const auto& c : refused) {
        StationRig rig(kFile);
        StationProcess station(STATION_PATH,
                               ArgList({"--port", c.port, "--mac-file", rig.MacFile(), "--trigger", "now"}),
                               rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 2) << c.port;
        EXPECT_THAT(station.Errors(), HasSubstr(c.says));
        EXPECT_THAT(station.Errors(), Not(HasSubstr("in use by"))) << c.port;
        EXPECT_FALSE(std::filesystem::exists(rig.dir.File("mac-record.csv"))) << c.port;
    }

    {
        // A missing MAC file: the designed message, then where it is looked for and how to put one there.
        StationRig rig(kFile);
        std::filesystem::remove(rig.MacFile());
        StationProcess station(
            STATION_PATH, ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
            rig.ConfigHome());
        EXPECT_EQ(station.Exit(), 2);
        EXPECT_THAT(station.Errors(), HasSubstr("error: Cannot open file \"" + rig.MacFile() +
                                                "\". No such file or directory\n"));
        EXPECT_THAT(station.Errors(),
                    HasSubstr("mac.txt is looked for at " + rig.MacFile() + ". Put one there"));
        EXPECT_FALSE(std::filesystem::exists(rig.MacFile()));
    }

    StationProcess help(STATION_PATH, {"--help"}, "/nonexistent");
    EXPECT_EQ(help.Exit(), 0);
    EXPECT_THAT(help.Lines(), ::testing::Contains(HasSubstr("usage: mac-station")));
}

// A station holds mac.txt as the window does: a second one on the same file is refused
// with the designed "in use" message, and changes nothing.
TEST(Station, TwoOnOneMacFileRefuseEachOther) {
    StationRig rig(kFile);
    TMacFile held; // as a window or another station holds it
    held.Open(rig.dir.Path());
    cport::test::PtyPair device;
    StationProcess station(
        STATION_PATH, ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
        rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 2);
    EXPECT_THAT(station.Errors(),
                HasSubstr("Cannot open file \"" + rig.MacFile() + "\". It is in use by another program"));
    EXPECT_EQ(rig.Mac(), kFile);
}

// Nothing stored by the window: the station takes the line the window's first start shows and
// stores (9600 8-N-1).
TEST(Station, WithoutStoredSettingsTheFirstStartsLineIsUsed) {
    StationRig rig(kFile);
    cport::test::PtyPair device;
    StationProcess station(
        STATION_PATH, ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "enter"}),
        rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_THAT(station.Errors(), HasSubstr("port " + device.Path() + " open, 9600 8-None-1, None"));
}

// A device that stops reading holds a large send for hours: SIGINT ends it at once, and the
// record and the answer say how much of it left.
TEST(Station, ASignalEndsAStalledSendAndRecordsItShort) {
    const std::string file = "0011220000FF" + std::string(256 * 1024, 'C');
    StationRig rig(file);
    cport::test::PtyPair device;
    StationProcess station(
        STATION_PATH, ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
        rig.ConfigHome());
    ASSERT_EQ(device.Receive(1), "S") << station.Errors();
    device.Send("R");
    // The first bytes show the send under way; then the device reads no more.
    ASSERT_EQ(device.Receive(4096).size(), 4096u) << station.Errors();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Exit(5000), 1) << station.Errors();
    ASSERT_THAT(station.Lines(), ::testing::SizeIs(1));
    const std::string& line = station.Lines()[0];
    EXPECT_THAT(line, HasSubstr("\"outcome\":\"short\""));
    const size_t at = line.find("\"sent\":") + 7;
    const size_t sent = std::stoul(line.substr(at));
    EXPECT_GT(sent, 4096u);
    EXPECT_LT(sent, file.size());
    // What the answer counts is what the line carries: the rest is what the device can still read.
    EXPECT_EQ(4096 + device.Receive(sent - 4096, std::chrono::seconds(2)).size(), sent);
    EXPECT_THAT(rig.Events(), ElementsAre("0011220000FF reserved", "0011220000FF short"));
    EXPECT_THAT(station.Errors(), HasSubstr("stopped by SIGINT"));
}

// The simulated device is part of what a test checks: when it crashes (or a sanitizer inside it
// reports a fault) the test fails, whatever the tool did.
TEST(DevSimSupport, ADeviceThatCrashesFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            DevSimProcess crashing(DEVSIM_PATH, {});
            ::kill(pid_t(crashing.Pid()), SIGABRT);
            WaitUntil([&] { return !crashing.Running(); });
        },
        "devsim ended badly");
    DevSimProcess fine(DEVSIM_PATH, {}); // stopped by the test, it ends well
}

// Another program that has the port open already (a forgotten terminal) would read the device's
// answers: the station refuses the port, naming the program, and touches no record.
TEST(Station, APortAnotherProgramHoldsIsRefused) {
    StationRig rig(kFile);
    cport::test::PtyPair device;
    QProcess holder;
    holder.start("sh", {"-c", QString::fromStdString("exec sleep 60 <>" + device.Path())});
    ASSERT_TRUE(holder.waitForStarted());
    // Until the shell has opened the device and become sleep.
    ASSERT_TRUE(WaitUntil([&] {
        return std::filesystem::exists("/proc/" + std::to_string(holder.processId()) + "/fd/0") &&
               std::filesystem::read_symlink("/proc/" + std::to_string(holder.processId()) + "/fd/0") ==
                   device.Path() &&
               ProcessName(holder.processId()) == "sleep";
    }));
    StationProcess station(
        STATION_PATH, ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger", "now"}),
        rig.ConfigHome());
    EXPECT_EQ(station.Exit(), 2);
    EXPECT_THAT(station.Errors(),
                HasSubstr("Unable to open com port (win error code: 5)\n" + device.Path() +
                          " is in use by sleep (pid " + std::to_string(holder.processId()) + ")."));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("mac-record.csv")));
    EXPECT_EQ(device.Receive(1, std::chrono::milliseconds(200)), "") << "not even an \"S\"";
    holder.kill();
    holder.waitForFinished();
}
