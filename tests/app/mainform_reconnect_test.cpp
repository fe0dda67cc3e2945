#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/HotPlug.h"
#include "support/MacFolder.h"
#include "support/PtyPair.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

// The window when its adapter goes away and comes back: a pty that hangs up and whose link goes with it, then
// a new pty behind the same link (as udev relinks /dev/serial/by-id when the adapter returns under another
// number).
using namespace cport;
using cport::test::PluggedPty;
using cport::test::ProcessCpuMs;

namespace {

class MainFormReconnect : public ::testing::Test {
protected:
    MacFolder macFolder;
    TempDir folder;
    std::string link = folder.File("usb-Adapter-if00-port0");
    PluggedPty line{link};
    std::vector<std::string> errors;
    ErrorDisplay previous;
    std::unique_ptr<TMainForm> form;

    void SetUp() override {
        InstallQtMainThread();
        SetRegistryFolder(folder.Path());
        previous = SetErrorDisplay([this](const std::string& message) { errors.push_back(message); });
        TComPort stored;
        stored.SetName("ComPort");
        stored.SetPort(link);
        stored.SaveSettings(ssRegistry, cport::kSettingsPath);
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComPort->Connected(); }, 5000));
    }
    void TearDown() override {
        form.reset();
        SetErrorDisplay(previous);
        SetRegistryFolder("");
    }

    std::string Log() const { return form->RichEdit1->toPlainText().toStdString(); }
    size_t Count(const std::string& what) const {
        size_t n = 0;
        const std::string log = Log();
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }
    // The line hangs up, its node and link go; the window notices by itself.
    void Unplug() {
        line.Unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->ComPort->Connected(); }, 5000));
    }
    void Replug() { line.Plug(); }
    // The event loop runs for a while, as an operator's idle window would.
    static void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QTest::qWait(20);
    }
};

} // namespace

TEST_F(MainFormReconnect, LostQuietlyThenBackByItselfWithoutBusyWaiting) {
    // The reference: the same idle window with its port there (timers, caret and repaints included).
    double before = ProcessCpuMs();
    Idle(2000);
    const double connectedIdle = ProcessCpuMs() - before;

    Unplug();
    EXPECT_EQ(form->PanelText(0), QString::fromUtf8(" 연결 끊김"));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Count("Serial port lost: " + link + "; waiting for it to come back"), 1u) << Log();
    EXPECT_EQ(Count("Serial port back"), 0u) << Log();

    // Waiting for the port costs next to nothing: no polling in the window or the watch.
    before = ProcessCpuMs();
    Idle(2000);
    const double goneIdle = ProcessCpuMs() - before;
    // A loop that spins while the port is gone would add a whole core's worth (~2000 ms).
    EXPECT_LT(goneIdle, connectedIdle + 400.0)
        << "ms of CPU in 2 s: " << goneIdle << " gone, " << connectedIdle << " connected";
    EXPECT_FALSE(form->ComPort->Connected());

    Replug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComPort->Connected(); }, 10000)) << Log();
    EXPECT_EQ(form->PanelText(0), QString::fromUtf8(" 연결"));
    EXPECT_EQ(Count("Serial port back: " + link + ", reconnected"), 1u) << Log();
    EXPECT_TRUE(errors.empty());

    // The new line works: the exchange's "S" reaches it.
    form->ToolButton1->click();
    EXPECT_EQ(line->Receive(1), "S");

    // And again, with the same result.
    Unplug();
    Replug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComPort->Connected(); }, 10000)) << Log();
    EXPECT_EQ(Count("Serial port back: "), 2u) << Log();
}

TEST_F(MainFormReconnect, NeverBehindTheOperatorsBack) {
    // Disconnected by the operator, then the adapter goes and comes back.
    form->TB_Disconnect->click();
    ASSERT_FALSE(form->ComPort->Connected());
    line.Unplug();
    Replug();
    Idle(1000);
    EXPECT_FALSE(form->ComPort->Connected());

    // Lost, and while the window waits the operator presses "연결끊기": the wait ends there.
    form->TB_connect->click();
    ASSERT_TRUE(form->ComPort->Connected());
    Unplug();
    ASSERT_TRUE(form->TB_Disconnect->isEnabled());
    form->TB_Disconnect->click();
    EXPECT_FALSE(form->TB_Disconnect->isEnabled());
    Replug();
    Idle(1000);
    EXPECT_FALSE(form->ComPort->Connected());
    EXPECT_EQ(Count("Serial port back"), 0u) << Log();
    EXPECT_TRUE(errors.empty());
}

// A press while the port is away sends nothing, says so, and is not kept for the port's return (three
// presses while an adapter was out once put three addresses into the next device).
TEST_F(MainFormReconnect, APressWhileThePortIsAwaySendsNothingAndIsNotKept) {
    Unplug();
    for (int i = 0; i < 3; ++i)
        form->ToolButton1->click();
    EXPECT_EQ(
        Count("Error : Nothing sent. The port " + link + " is away (unplugged); press again once it is back"),
        3u)
        << Log();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors.front(), "WriteFile function failed (win error code: 6)");
    Replug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComPort->Connected(); }, 10000)) << Log();
    EXPECT_EQ(line->Receive(1, std::chrono::milliseconds(500)), "") << "no press was kept";
    form->ToolButton1->click();
    EXPECT_EQ(line->Receive(1), "S");
}
