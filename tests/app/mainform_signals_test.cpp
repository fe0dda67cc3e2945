// The window as the program runs it (RunMainWindow), offscreen, on a pty whose far end the
// test plays: SIGTERM, SIGINT and SIGHUP close it as its close button does, also while a
// message box waits for the operator. A press awaiting its answer gives its address back,
// and the record says why.
#include <QApplication>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/RunMainWindow.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/PtyPair.h"
#include "support/QtWait.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";

TMainForm* TheWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TMainForm*>(w)) return form;
    return nullptr;
}

// Reads n bytes from the device side while the window keeps running.
std::string Receive(cport::test::PtyPair& device, size_t n) {
    std::string got;
    WaitUntil([&] {
        char buf[256];
        pollfd p{device.Master(), POLLIN, 0};
        while (got.size() < n && poll(&p, 1, 0) > 0) {
            ssize_t r = read(device.Master(), buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
        return got.size() >= n;
    });
    return got;
}

} // namespace

TEST(MainFormSignals, AStopSignalClosesTheWindowAsItsCloseButtonDoes) {
    struct Case {
        int signal;
        const char* name;
        bool messageBox; // a message box waits for the operator when the signal comes
    } cases[] = {{SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", true}};
    cport::InstallQtPlatform();
    for (const Case& c : cases) {
        cport::test::PtyPair device;
        TempDir dir;
        dir.Write("mac.txt", "001122AABBCC" + kTail);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
        dir.Write("config/mac-writer/HKEY_LOCAL_MACHINE.reg",
                  "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + device.Path() +
                      "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n"
                      "\"Parity\"=\"None\"\n\"FlowControl\"=\"None\"\n");
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        OverrideProgramFolder(dir.Path());

        bool stepsDone = false;
        auto steps = [&] {
            TMainForm* form = TheWindow();
            ASSERT_NE(form, nullptr);
            WaitUntil([&] { return form->ComPort->Connected(); }, 2000);
            if (!form->ComPort->Connected()) {
                form->ComPort->SetPort(device.Path());
                form->ComPort->SetConnected(true);
            }
            // One device programmed, the next press awaiting "R" when the signal comes.
            form->ToolButton1->click();
            ASSERT_EQ(Receive(device, 1), "S");
            device.Send("R");
            ASSERT_EQ(Receive(device, 12 + kTail.size()), "001122AABBCC" + kTail)
                << form->RichEdit1->toPlainText().toStdString();
            ASSERT_TRUE(
                WaitUntil([&] { return !form->ComPort->Connected() || dir.Read("mac.txt")[11] == 'D'; }));
            form->ToolButton1->click();
            ASSERT_EQ(Receive(device, 1), "S");
            stepsDone = true;
            if (c.messageBox) {
                QTimer::singleShot(0, [&] { kill(getpid(), c.signal); });
                cport::ShowException(std::make_exception_ptr(std::runtime_error("waiting for the operator")));
            } else {
                kill(getpid(), c.signal);
            }
        };
        // A timer of its own (not a posted call, within which the port's hand-over to this
        // thread, a posted event too, would wait).
        QTimer::singleShot(1, [&] {
            steps();
            if (!stepsDone) QCoreApplication::exit(1); // a step failed: no signal will come
        });
        EXPECT_EQ(RunMainWindow(), 0) << c.name;
        OverrideProgramFolder("");
        EXPECT_TRUE(stepsDone) << c.name;
        EXPECT_EQ(TheWindow(), nullptr) << c.name << ": the window is gone";

        EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD" + kTail) << c.name << ": the address went back";
        const std::string record = dir.Read("mac-record.csv");
        EXPECT_THAT(record, HasSubstr(",001122AABBCC,sent,")) << c.name;
        EXPECT_THAT(record, HasSubstr(",001122AABBCD,given-back,0," + std::to_string(12 + kTail.size()) +
                                      ",stopped by " + c.name + " before the answer\n"))
            << c.name << record;
    }
    // The program's default reaction is back: a stop signal would end this test now.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
