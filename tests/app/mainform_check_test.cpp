// The real main window, offscreen, checking simulated devices against their console: the
// log lines, the fourth status-bar panel, the record, and the menu's dialog.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/CheckDialog.h"
#include "app/MainForm.h"
#include "app/WindowCheck.h"
#include "app/WindowRig.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/CheckSettings.h"
#include "station/MacFile.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/RecordReader.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
// Must stay below kTail, since constants in one source file are initialised in the order they are
// defined. The result is 24 bytes: 12 address digits and 12 characters of tail.
const std::string kFile = "001122AABBCC" + kTail;

// The window on a device, with the check's settings when given.
class Rig : public WindowRig {
public:
    Rig(const std::string& devicePath, const std::string& check) : WindowRig(devicePath, kFile, check) {}
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("검증됨", 0) == 0 || line.rfind("불일치", 0) == 0 || line.rfind("미검증", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    QLabel* Panel3() const { return form->StatusBar1->findChild<QLabel*>("StatusPanel3"); }
};

} // namespace

// Three devices: one stores its address, one the next, one says nothing. Each gets its log
// line, the panel after the designed three shows the last one green or red, the window
// keeps its size, and the record agrees.
TEST(MainFormCheck, LogsEachDeviceAndShowsTheLastOneInItsPanel) {
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "3", "--delay", "300", "--length", QString::number(kFile.size()),
                          "--report", "dash", "--identity", "SN%n", "--behaviour", "gws"});
    Rig rig(devsim.Path(),
            "\"VerifyPattern\"=\"ethaddr=(\\\\S+)\"\n\"IdentifyPattern\"=\"Serial: (\\\\w+)\"\n"
            "\"VerifyTimeout\"=dword:000002bc\n");
    ASSERT_TRUE(rig.form->ComPort->Connected());
    ASSERT_EQ(devsim.WaitFor("banner"), "banner");
    QLabel* panel = rig.Panel3();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), QString::fromUtf8("검증 대기")) << "the panel says the check is on";
    const std::vector<std::pair<const char*, const char*>> expected{
        {"검증됨", "#20a020"}, {"불일치", "#d02020"}, {"미검증", "#d02020"}};
    for (size_t device = 0; device < expected.size(); ++device) {
        ASSERT_TRUE(WaitUntil([&] { return devsim.Count("banner") >= int(2 * device + 1); }));
        rig.form->ToolButton1->click();
        ASSERT_TRUE(WaitUntil([&] { return rig.LogLines().size() > device; })) << device;
        EXPECT_EQ(panel->text(), QString::fromUtf8(expected[device].first));
        EXPECT_THAT(panel->styleSheet().toStdString(), HasSubstr(expected[device].second));
    }
    EXPECT_THAT(
        rig.LogLines(),
        ElementsAre("검증됨: 장치가 보고한 주소 00:11:22:AA:BB:CC (장치 SN1)",
                    "불일치: 장치가 보고한 주소 00:11:22:AA:BB:CE, 보낸 주소 00:11:22:AA:BB:CD (장치 SN2)",
                    "미검증: 00:11:22:AA:BB:CF, no report within 700 ms (장치 SN3)"));
    EXPECT_EQ(rig.form->PanelText(2), "MAC address = 00:11:22:AA:BB:D0")
        << "the address a device holds is skipped";
    EXPECT_THAT(rig.RecordEvents(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC verified",
                            "001122AABBCD reserved", "001122AABBCD sent", "001122AABBCD mismatch",
                            "001122AABBCE mismatch", "001122AABBCF reserved", "001122AABBCF sent",
                            "001122AABBCF unverified"));
    EXPECT_EQ(rig.form->height() - rig.form->menuBar()->sizeHint().height(), 633);
    EXPECT_EQ(rig.form->width(), 935);
    EXPECT_EQ(rig.form->StatusPanels[0]->width(), 110);
    EXPECT_TRUE(rig.errors.empty());
}

// Without stored settings the window is as designed: no fourth panel, nothing checked. The
// menu's dialog refuses a pattern it cannot use and stays open; OK with usable ones stores
// them in the program's own key and the check is on at once.
TEST(MainFormCheck, TheMenusDialogTurnsTheCheckOn) {
    DevSimProcess devsim(DEVSIM_PATH, {"--delay", "0"});
    Rig rig(devsim.Path(), "");
    ASSERT_NE(rig.Panel3(), nullptr);
    EXPECT_FALSE(rig.Panel3()->isVisible());
    ASSERT_NE(rig.form->CheckV1, nullptr);
    EXPECT_EQ(rig.form->CheckV1->text(), QString::fromUtf8("검증 (&K)"));
    // Every entry of its menu has a letter of its own, or Alt+letter picks the first one only.
    for (QObject* owner : rig.form->CheckV1->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(owner);
        if (!menu) continue;
        QStringList letters;
        for (QAction* a : menu->actions()) {
            const int amp = a->text().indexOf('&');
            if (amp < 0 || amp + 1 >= a->text().size()) continue;
            const QString letter = a->text().mid(amp + 1, 1).toUpper();
            EXPECT_FALSE(letters.contains(letter)) << a->text().toStdString();
            letters << letter;
        }
    }

    bool refused = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = rig.form->findChild<TCheckDialog*>("CheckDialog");
        ASSERT_NE(dialog, nullptr);
        dialog->VerifyEdit->setText("ethaddr=\\S+"); // no capture group
        dialog->accept();
        refused = dialog->isVisible() && dialog->Problem->text().contains("exactly one capture group");
        dialog->VerifyEdit->setText("MAC: (.+)");
        dialog->TimeoutEdit->setValue(1500);
        dialog->accept();
    });
    rig.form->CheckV1Click();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(rig.Panel3()->isVisible());
    EXPECT_EQ(rig.Panel3()->text(), QString::fromUtf8("검증 대기"));
    EXPECT_TRUE(rig.form->DeviceCheck().Check().Verifies());
    TSlotEvent started;
    started.kind = TSlotEventKind::CheckStarted;
    started.address = "001122AABBCC";
    rig.form->DeviceCheck().Event(started);
    EXPECT_EQ(rig.Panel3()->text(), QString::fromUtf8("확인 중"));
    const TCheckSettings stored = LoadCheckSettings();
    EXPECT_EQ(stored.verify, "MAC: (.+)");
    EXPECT_EQ(stored.identify, "");
    EXPECT_EQ(stored.timeoutMs, 1500);
}
