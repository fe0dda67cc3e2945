#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "controls/ComComboBox.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "platform/qt/QtPlatform.h"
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
            dialog->Button1->click();
        } else {
            dialog->Button2->click();
        }
        // What a window manager does when the dialog goes: activation returns to the window.
        QTimer::singleShot(50, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<TMainForm*>(w) && w->isVisible()) w->activateWindow();
        });
    }

    static void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QTest::qWait(20);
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
    std::string portShown;
};

TEST_F(MainFormFirstStart, AsksOnceStoresTheChoiceAndOpens) {
    TMainForm form;
    form.show();
    const bool opened = QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000);
    ASSERT_TRUE(opened) << dialogs << " dialogs, port '" << form.ComPort->Port() << "', shown '" << portShown
                        << "', " << (messages.empty() ? "" : messages.front());
    Idle(300);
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

TEST_F(MainFormFirstStart, CancelAsksOnceAndDoesNotLoop) {
    pickPort = false;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 5000));
    Idle(500);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(form.ComPort->Connected());
    EXPECT_LE(messages.size(), 1u);
}

} // namespace
