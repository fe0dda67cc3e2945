#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "device/FakeSerialDevice.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/MacFolder.h"
#include "support/PtyPair.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

using namespace cport;

namespace {

const char* const kPath = cport::kSettingsPath;

// Stores the settings of a port named like the window's, as a previous run would have.
void StoreSettings(const std::string& portName) {
    TComPort port;
    port.SetName("ComPort");
    port.SetPort(portName);
    port.SetBaudRate(br57600);
    port.SaveSettings(ssRegistry, kPath);
}

class MainFormConnection : public ::testing::Test {
protected:
    MacFolder macFolder; // the window finds a mac.txt
    void SetUp() override {
        InstallQtMainThread();
        SetRegistryFolder(folder.Path());
        // A real message box, closed shortly after it shows, so that focus goes to it and
        // comes back exactly as when an operator closes it.
        previous = SetErrorDisplay([this](const std::string& message) {
            messages.push_back(message);
            QPointer<QWidget> before = QApplication::activeWindow();
            QMessageBox box(QMessageBox::Critical, "error", QString::fromStdString(message));
            QTimer::singleShot(50, &box, &QMessageBox::accept);
            box.exec();
            // What a window manager does when the box goes: activation returns to the window.
            if (before) before->activateWindow();
        });
    }
    void TearDown() override {
        SetErrorDisplay(previous);
        SetRegistryFolder("");
    }

    // Lets the event loop run for a while, as an operator's idle window would.
    static void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QTest::qWait(20);
    }

    TempDir folder;
    ErrorDisplay previous;
    std::vector<std::string> messages;
};

TEST_F(MainFormConnection, ActivationOpensTheStoredPortAndButtonsFollowOpenAndClose) {
    test::PtyPair pty;
    StoreSettings(pty.Path());
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결"));
    EXPECT_EQ(form.PanelText(1), QString("57600,  8-None-1, None"));
    EXPECT_FALSE(form.TB_connect->isEnabled());
    EXPECT_TRUE(form.TB_Disconnect->isEnabled());

    form.TB_Disconnect->click();
    EXPECT_FALSE(form.ComPort->Connected());
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결 끊김"));
    EXPECT_TRUE(form.TB_connect->isEnabled());
    EXPECT_FALSE(form.TB_Disconnect->isEnabled());

    form.TB_Disconnect->click(); // already closed: nothing changes
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결 끊김"));

    form.TB_connect->click();
    EXPECT_TRUE(form.ComPort->Connected());
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결"));
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// Every way the window closes its port lets what was sent leave the line before the close
// purges the queues: the configuration a device was just given is never cut off.
TEST_F(MainFormConnection, EveryCloseLetsTheOutputDrainFirst) {
    test::PtyPair pty;
    StoreSettings(pty.Path());
    struct Case {
        const char* name;
        std::function<void(TMainForm&)> close;
    } cases[] = {
        {"disconnect", [](TMainForm& f) { f.TB_Disconnect->click(); }},
        {"connect again", [](TMainForm& f) { f.TB_connectClick(); }},
        {"activated again", [](TMainForm& f) { f.FormActivate(); }},
        {"window closed", [](TMainForm& f) { f.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm form;
        auto line = std::make_shared<FakeLine>();
        form.ComPort->SetDeviceFactory(line->Factory());
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
        form.ComPort->SendText("configuration");
        line->ClearCalls();
        c.close(form);
        const std::vector<std::string> calls = line->Calls();
        const auto drain = std::find(calls.begin(), calls.end(), "DrainOutput");
        const auto purge = std::find_if(calls.begin(), calls.end(),
                                        [](const std::string& call) { return call.rfind("Purge", 0) == 0; });
        ASSERT_NE(purge, calls.end());
        EXPECT_LT(drain, purge);
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(MainFormConnection, FailedOpenShowsItsMessageOnceAndLeavesTheWindowAsItWas) {
    StoreSettings("/dev/no-such-serial-device");
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    Idle(600); // the box has closed and focus came back: that must not open it again
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Unable to open com port (win error code: 2)\n/dev/no-such-serial-device does not "
                           "exist: the adapter is not plugged in, or the port's name is wrong.");
    EXPECT_FALSE(form.ComPort->Connected());
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결 끊김")) << "the port was never open";
    EXPECT_TRUE(form.TB_connect->isEnabled());
    EXPECT_TRUE(form.TB_Disconnect->isEnabled());
    EXPECT_EQ(form.PanelText(1), QString("57600,  8-None-1, None"));
}

// Another program that has the port open already would read every answer of the device: the window's
// open fails with the designed text and code, and says who holds the port.
TEST_F(MainFormConnection, APortAnotherProgramHoldsFailsToOpenAndNamesIt) {
    test::PtyPair pty;
    QProcess holder;
    holder.start("sh", {"-c", QString::fromStdString("exec sleep 60 <>" + pty.Path())});
    ASSERT_TRUE(holder.waitForStarted());
    const std::string fd0 = "/proc/" + std::to_string(holder.processId()) + "/fd/0";
    const std::string comm = "/proc/" + std::to_string(holder.processId()) + "/comm";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code ec;
            std::ifstream in(comm);
            std::string name;
            std::getline(in, name);
            return std::filesystem::read_symlink(fd0, ec) == pty.Path() && name == "sleep";
        },
        5000));
    StoreSettings(pty.Path());
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages[0], "Unable to open com port (win error code: 5)\n" + pty.Path() +
                               " is in use by sleep (pid " + std::to_string(holder.processId()) + ").");
    EXPECT_FALSE(form.ComPort->Connected());
    holder.kill();
    holder.waitForFinished();
    form.TB_connect->click();
    EXPECT_TRUE(form.ComPort->Connected()) << "the port is free once its holder is gone";
}

// A press with the port closed shows the designed error, says so in the log too, and sends nothing.
TEST_F(MainFormConnection, APressWithThePortClosedSaysSoInTheLog) {
    test::PtyPair pty;
    StoreSettings(pty.Path());
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    form.TB_Disconnect->click();
    form.ToolButton1->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "WriteFile function failed (win error code: 6)");
    EXPECT_NE(form.RichEdit1->toPlainText().indexOf(
                  QString::fromUtf8("Error : Nothing sent. The port is not open: connect it with 연결")),
              -1)
        << form.RichEdit1->toPlainText().toStdString();
    EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(300)), "");
}

// A damaged settings file: the message names the file, the line and what is wrong.
TEST_F(MainFormConnection, DamagedSettingsFileIsNamedWithItsLine) {
    folder.Write("HKEY_LOCAL_MACHINE.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort\n"
                                           "\"Port\"=\"/dev/ttyS0\"\n");
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages[0], "Failed to load settings (" + folder.Path() +
                               "HKEY_LOCAL_MACHINE.reg: line 3: bad key header)");
    EXPECT_FALSE(form.ComPort->Connected());
}

TEST_F(MainFormConnection, VanishedDeviceShowsTheConnectionLost) {
    auto pty = std::make_unique<test::PtyPair>();
    StoreSettings(pty->Path());
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    pty->CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.ComPort->Connected(); }, 5000));
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결 끊김"));
    EXPECT_TRUE(form.TB_connect->isEnabled());
}

} // namespace
