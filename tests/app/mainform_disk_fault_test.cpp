// The real window, offscreen, with its program folder on a disk that fails under it (a FUSE
// filesystem the test serves): the outcome line of data that went out cannot be written.
// The window says so and sends nothing on any later press.
#include <QTextEdit>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/FaultFs.h"
#include "support/PtyPair.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

namespace {

// Plays the device by hand over a pty, answering the window's "S" with "R" and collecting the
// data, while the disk is told to refuse one write to the record. The settings sit in a separate
// ordinary folder, so the fault touches the program folder alone. The fault is lifted before the
// second press, which shows that the running window holds the block, not the state of the disk.
const std::string kFile = "001122AABBCC\r\nCONFIG=1\r\n";

// What the device side holds now, without waiting.
std::string Pending(cport::test::PtyPair& device) {
    std::string got;
    char buf[256];
    pollfd p{device.Master(), POLLIN, 0};
    // Each call takes the bytes out of the pty, so a caller that wants the whole must add the
    // results up. The zero timeout ends the loop once nothing is there; the break covers a
    // hang-up, where poll keeps reporting the descriptor though read gives no bytes.
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(device.Master(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

} // namespace

TEST(MainFormDiskFault, AnOutcomeTheDiskRefusedStopsEveryLaterPress) {
    if (const std::string why = FaultFs::CannotMount(); !why.empty()) GTEST_SKIP() << why;
    FaultFs disk;
    {
        std::FILE* f = std::fopen((disk.Backing() + "mac.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(kFile.data(), 1, kFile.size(), f);
        std::fclose(f);
    }
    cport::test::PtyPair device;
    TempDir settings;
    std::filesystem::create_directories(settings.File("config/mac-writer"));
    settings.Write(
        "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n\"Port\"=\"" + device.Path() +
            "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
            "\"FlowControl\"=\"None\"\n");
    // Set before the window exists, because it takes its port from these settings on its way to
    // connecting.
    setenv("XDG_CONFIG_HOME", settings.File("config").c_str(), 1);
    OverrideProgramFolder(disk.Path());
    cport::InstallQtMainThread();
    std::vector<std::string> errors;
    const cport::ErrorDisplay previous =
        cport::SetErrorDisplay([&](const std::string& m) { errors.push_back(m); });
    {
        TMainForm form;
        form.show();
        ASSERT_TRUE(WaitUntil([&] { return form.ComPort->Connected(); }, 5000));
        auto log = [&] { return form.RichEdit1->toPlainText().toStdString(); };

        disk.FailWrite("mac-record.csv", 2); // the reservation's line passes, the outcome's fails
        form.ToolButton1->click();
        ASSERT_TRUE(WaitUntil([&] { return Pending(device) == "S"; }, 5000));
        device.Send("R");
        std::string data;
        // The data may come in pieces, so they are added up until the 24 bytes of kFile are there.
        EXPECT_TRUE(WaitUntil([&] { return (data += Pending(device)).size() >= kFile.size(); }, 5000));
        EXPECT_EQ(data, kFile) << "the data went out";
        ASSERT_TRUE(WaitUntil([&] { return log().find("could not be recorded") != std::string::npos; }, 5000))
            << log();
        EXPECT_THAT(log(), HasSubstr("Cannot write the production record"));
        ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }, 5000)) << "the failure was shown";

        disk.FailWrite("", 0); // well again: still nothing until the window is started again
        // Drops the first press's messages, so that only one from the second press can end the
        // wait below.
        errors.clear();
        form.ToolButton1->click();
        EXPECT_EQ(Pending(device), "") << "a press sent \"S\"";
        EXPECT_THAT(log(),
                    HasSubstr("Error : Nothing sent. The outcome of 00:11:22:AA:BB:CC (sent) could not be "
                              "recorded"));
        ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }, 5000));
        EXPECT_THAT(errors.back(),
                    HasSubstr("Nothing more is programmed until the program is started again"));
    }
    // The window's block has ended by now, so the window does not outlive its error handler, which
    // writes to the local errors, or the folder override.
    cport::SetErrorDisplay(previous);
    OverrideProgramFolder("");
}
