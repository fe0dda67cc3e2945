#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "controls/ComComboBox.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComLink.h"
#include "port/ComPort.h"
#include "setup/ComSetupFrm.h"
#include "support/FakeSysfs.h"
#include "support/MacFolder.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

using namespace cport;

namespace {

// A machine whose one serial port is the test's pty, a settings folder with nothing stored,
// and an operator who answers each setup dialog as `answer` says.
class MainFormFirstStart : public ::testing::Test {
protected:
    MacFolder macFolder; // the window finds a mac.txt
    void SetUp() override {
        InstallQtMainThread();
        SetRegistryFolder(settings.Path());
        // /dev/pts/N is listed by sysfs as "pts!N".
        const std::string name = pty.Path().substr(5);
        std::string entry = name;
        for (char& c : entry)
            if (c == '/') c = '!';
        test::AddFakeTty(sysfs, "sys", {entry, true, "4"});
        SetSysfsRoot(sysfs / "sys");
        previous = SetErrorDisplay([this](const std::string& m) { messages.push_back(m); });
        watcher.setInterval(20);
        QObject::connect(&watcher, &QTimer::timeout, [this] { AnswerDialog(); });
        watcher.start();
    }
    void TearDown() override {
        SetErrorDisplay(previous);
        SetRegistryFolder("");
        SetSysfsRoot("");
    }

    void AnswerDialog() {
        auto* dialog = qobject_cast<TComSetupFrm*>(QApplication::activeModalWidget());
        if (!dialog || dialog == lastDialog) return;
        lastDialog = dialog;
        ++dialogs;
        if (pickPort) {
            // As an operator's pick: the list's own signal, not a change made in code.
            dialog->Combo1->SetText(pty.Path());
            emit dialog->Combo1->activated(dialog->Combo1->currentIndex());
            portShown = dialog->Combo1->Text();
            if (!flow.empty()) {
                dialog->Combo6->SetText(flow);
                emit dialog->Combo6->activated(dialog->Combo6->currentIndex());
            }
            if (!dataBits.empty()) {
                dialog->Combo3->SetText(dataBits);
                emit dialog->Combo3->activated(dialog->Combo3->currentIndex());
            }
            dialog->Button1->click();
        } else {
            dialog->Button2->click();
        }
        // What a window manager does when the dialog goes: activation returns to the window.
        focusReturned = false;
        QTimer::singleShot(50, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<TMainForm*>(w) && w->isVisible()) w->activateWindow();
            focusReturned = true;
        });
    }

    // Waits until focus has come back to the window and everything that follows from it ran.
    static bool Returned(TMainForm& form, const bool& returned) {
        const bool ok = QTest::qWaitFor([&] { return returned && form.isActiveWindow(); }, 5000);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        return ok;
    }

    test::PtyPair pty;
    TempDir settings;
    test::ScratchFolder sysfs;
    ErrorDisplay previous;
    std::vector<std::string> messages;
    QTimer watcher;
    QPointer<TComSetupFrm> lastDialog;
    int dialogs = 0;
    bool pickPort = true;
    std::string flow;     // chosen in the dialog when not empty
    std::string dataBits; // likewise
    std::string portShown;
    bool focusReturned = false;
};

TEST_F(MainFormFirstStart, AsksOnceStoresTheChoiceAndOpens) {
    TMainForm form;
    form.show();
    const bool opened = QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000);
    ASSERT_TRUE(opened) << dialogs << " dialogs, port '" << form.ComPort->Port() << "', shown '" << portShown
                        << "', " << (messages.empty() ? "" : messages.front());
    ASSERT_TRUE(Returned(form, focusReturned));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(portShown, pty.Path());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결"));
    EXPECT_NE(settings.Read("HKEY_LOCAL_MACHINE.reg").find(pty.Path()), std::string::npos);

    // The stored choice is used from now on: a new window asks nothing.
    form.close();
    TMainForm again;
    again.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.ComPort->Connected(); }, 5000));
    EXPECT_EQ(dialogs, 1);
}

// Cancel with nothing stored: no port to open, and the window says so instead of trying
// "/dev/" and reporting a system error.
TEST_F(MainFormFirstStart, CancelAsksOnceAndSaysNoPortWasChosen) {
    pickPort = false;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    ASSERT_TRUE(Returned(form, focusReturned));
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(form.ComPort->Connected());
    EXPECT_EQ(messages, (std::vector<std::string>{"No port was chosen"}));
    EXPECT_TRUE(form.RichEdit1->toPlainText().contains("No port was chosen"));
    EXPECT_EQ(form.PanelText(0), QString::fromUtf8(" 연결 끊김")) << "the port was never open";
}

// The menu's setup closes and opens the port once. Focus coming back from its dialog, or
// from another window, is no activation: the port is not opened again (which would drop
// DTR once more) and panel 1 keeps the menu's wording.
TEST_F(MainFormFirstStart, MenuSetupOpensThePortOnceAndReturningFocusIsNoActivation) {
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    ASSERT_TRUE(Returned(form, focusReturned));
    int opens = 0, closes = 0;
    TComLink counter;
    counter.OnLinkConnection = [&](TComponent*, bool on) { (on ? opens : closes) += 1; };
    form.ComPort->AttachLink(&counter);

    flow = "Software";
    form.PortP1->trigger(); // the dialog is answered with OK
    ASSERT_EQ(dialogs, 2);
    ASSERT_TRUE(Returned(form, focusReturned));
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(form.ComPort->Connected());
    EXPECT_TRUE(form.PanelText(1).endsWith(", Xon /Xoff")) << form.PanelText(1).toStdString();

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 5000));
    bool back = false;
    form.activateWindow();
    back = true;
    ASSERT_TRUE(Returned(form, back));
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(form.PanelText(1).endsWith(", Xon /Xoff"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    form.ComPort->DetachLink(&counter);
}

// A choice the device refuses (a pty has 8 data bits only) is reported, and neither stored nor shown as
// if it were in force: the line goes on with the settings it had.
TEST_F(MainFormFirstStart, ASettingTheDeviceRefusesIsNotStoredAsInForce) {
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    ASSERT_TRUE(Returned(form, focusReturned));
    const QString before = form.PanelText(1);
    const std::string stored = settings.Read("HKEY_LOCAL_MACHINE.reg");
    ASSERT_NE(stored.find("\"DataBits\"=\"8\""), std::string::npos) << stored;

    dataBits = "5";
    form.PortP1->trigger();
    ASSERT_TRUE(Returned(form, focusReturned));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages.front().rfind("SetCommState function failed (win error code: 50)", 0), 0u)
        << messages.front();
    EXPECT_EQ(settings.Read("HKEY_LOCAL_MACHINE.reg"), stored);
    EXPECT_TRUE(form.ComPort->Connected());
    EXPECT_EQ(form.ComPort->DataBits(), dbEight);
    EXPECT_EQ(form.PanelText(1), before);
    EXPECT_NE(form.RichEdit1->toPlainText().indexOf("the device refused the new line settings"), -1);
}

} // namespace
