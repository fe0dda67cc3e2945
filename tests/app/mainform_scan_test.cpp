// The window's scan field: absent by default; stored on, a scanned serial and Enter program
// the device with it (the record binds them), the field clears and has the focus again; a
// serial already bound, or one that is not a serial, programs nothing.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "app/ScanField.h"
#include "app/WindowRig.h"
#include "station/StationSlot.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122AABBCC" + kTail;

void Scan(QLineEdit& edit, const std::string& text) {
    QTest::keyClicks(&edit, QString::fromStdString(text));
    QTest::keyClick(&edit, Qt::Key_Return);
}

} // namespace

TEST(MainFormScan, OffByDefaultTheWindowIsAsDesigned) {
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size())});
    WindowRig rig(devsim.Path(), kFile);
    ASSERT_NE(rig.form->ScanField(), nullptr);
    EXPECT_FALSE(rig.form->ScanField()->On());
    EXPECT_FALSE(rig.form->ScanField()->Edit->isVisible());
    EXPECT_FALSE(rig.form->ScanField()->MenuItem->isChecked());
}

TEST(MainFormScan, AScannedSerialProgramsTheDeviceAndIsBound) {
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size()), "--no-banner"});
    WindowRig rig(devsim.Path(), kFile, "\"ScanSerial\"=dword:00000001\n");
    TScanField& scan = *rig.form->ScanField();
    ASSERT_TRUE(scan.On());
    ASSERT_TRUE(scan.Edit->isVisible());
    rig.form->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == scan.Edit; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
        << " " << (QApplication::activeWindow() ? "active" : "no active window") << " "
        << (rig.form->focusWidget() ? rig.form->focusWidget()->objectName().toStdString() : "none");

    Scan(*scan.Edit, "BRD-7");
    EXPECT_EQ(scan.Edit->text(), "");
    ASSERT_EQ(devsim.WaitFor("address "), "address 001122AABBCC") << rig.Log();
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() == 2; })) << rig.Log();
    EXPECT_EQ(rig.Record()[0][7], "serial=BRD-7");
    EXPECT_EQ(QApplication::focusWidget(), scan.Edit);

    // The same board again, a text with a space, an empty line: nothing goes out.
    auto logged = [&](const std::string& text) {
        return WaitUntil([&] { return rig.Log().find(text) != std::string::npos; });
    };
    Scan(*scan.Edit, "BRD-7");
    EXPECT_TRUE(logged("Error : Nothing sent. The serial BRD-7 is bound to 00:11:22:AA:BB:CC")) << rig.Log();
    Scan(*scan.Edit, "BRD 8");
    EXPECT_TRUE(logged("character 4 is a space")) << rig.Log();
    rig.form->ToolButton1->click(); // the button with the field empty
    EXPECT_TRUE(logged("Error : Nothing sent. a serial is needed")) << rig.Log();
    EXPECT_EQ(devsim.Count("S"), 1);

    // Turned off from the menu: the field goes, the button programs as designed.
    scan.MenuItem->trigger();
    EXPECT_FALSE(scan.MenuItem->isChecked());
    EXPECT_TRUE(WaitUntil([&] { return !scan.Edit->isVisible(); }));
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() == 4; })) << rig.Log();
    EXPECT_EQ(rig.Record()[2][4], "reserved");
    EXPECT_EQ(rig.Record()[2][7], "") << "the last board's serial is not the next one's";
    EXPECT_THAT(rig.dir.Read("config/mac-writer/HKEY_LOCAL_MACHINE.reg"),
                HasSubstr("\"ScanSerial\"=dword:00000000"));
}

// The next board scanned while the last one's check still waits: that check is given up under
// the last board's serial (its transcript is named for it), and the next board gets its own.
TEST(MainFormScan, TheNextScanEndsTheLastBoardsCheckUnderItsOwnSerial) {
    TempDir folder;
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size()), "--no-banner", "--report",
                                       "colon", "--behaviour", "sg"});
    std::string path = folder.Path();
    if (!path.empty() && path.back() == '/') path.pop_back();
    WindowRig rig(devsim.Path(), kFile,
                  "\"ScanSerial\"=dword:00000001\n\"VerifyPattern\"=\"ethaddr=(\\\\S+)\"\n"
                  "\"VerifyTimeout\"=dword:000927c0\n\"Transcripts\"=\"" +
                      path + "\"\n");
    TScanField& scan = *rig.form->ScanField();
    Scan(*scan.Edit, "BRD-1");
    ASSERT_EQ(devsim.WaitFor("address "), "address 001122AABBCC") << rig.Log();
    ASSERT_TRUE(WaitUntil([&] { return rig.form->Slot().Check().Running(); })) << rig.Log();
    Scan(*scan.Edit, "BRD-2");
    ASSERT_EQ(devsim.WaitFor("address ", 2), "address 001122AABBCD") << rig.Log();
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() >= 6; })) << rig.Log();
    EXPECT_THAT(rig.RecordEvents(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC unverified",
                            "001122AABBCD reserved", "001122AABBCD sent", "001122AABBCD verified"));
    EXPECT_EQ(rig.Record()[3][7], "serial=BRD-2");
    const std::string first = rig.Record()[2][7];
    EXPECT_THAT(first, HasSubstr("the next board was scanned before this one reported"));
    EXPECT_THAT(first, ::testing::EndsWith("_001122AABBCC_BRD-1.log")) << first;
}
