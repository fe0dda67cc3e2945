// The window's labels, offscreen, for the simulated device on a pty: with labels stored, a
// label file for the device sent, its picture small at the toolbar's free end, "다시 인쇄"
// printing it again; a printer that refuses costs only the label.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

#include "app/LabelDialog.h"
#include "app/MainForm.h"
#include "app/WindowRig.h"
#include "label/LabelSettings.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/BarcodeReader.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/RecordReader.h"
#include "support/SettingsText.h"
#include "support/RefusingPort.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

// Runs a TMainForm against a simulated device process on a pty and checks what becomes of the
// label for each address sent. LabelRig writes the address file and the stored settings into a
// temporary folder before it builds the window, so the window starts up already configured. The
// simulator has to be created before the rig, which stores its pty path as the port. The tests
// then click and poll, and judge by what comes out: label files decoded back to their codes, rows
// of the record, the log and the state text.
const std::string kTail = "\r\nCONFIG=1\r\n";
// Twelve address digits and a twelve-byte tail, 24 bytes in all; that size goes to every simulator
// as --length.
const std::string kFile = "001122AABBCC" + kTail;

// The window on a device, with labels stored when `label` names an output.
class LabelRig : public WindowRig {
public:
    // `more`: other values of the program's key.
    LabelRig(const std::string& devicePath, const std::string& label, const std::string& more = "")
        : WindowRig(devicePath, kFile,
                    (label.empty() ? "" : "\"Label\"=\"" + label + "\"\n\"LabelTimeout\"=dword:000007d0\n") +
                        more + "\n") {}
    std::string State() const { return form->LabelState->text().toStdString(); }
};

} // namespace

TEST(MainFormLabel, TheDeviceSentGetsALabelShownSmallAndPrintedAgainFromTheMenu) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--length", QString::number(kFile.size())});
    TempDir labels;
    LabelRig rig(devsim.Path(), "png:" + labels.Path());
    ASSERT_NE(rig.form->LabelAgain, nullptr);
    EXPECT_EQ(rig.form->menuBar()->actions().size(), 2);
    EXPECT_EQ(rig.form->menuBar()->actions()[1]->text().toStdString(), "라벨 (&L)");
    EXPECT_EQ(rig.form->LabelAgain->text().toStdString(), "다시 인쇄 (&R)");
    EXPECT_FALSE(rig.form->LabelAgain->isEnabled()) << "nothing to print again yet";
    // The picture sits beside the designed buttons, not over them.
    for (QWidget* designed :
         {static_cast<QWidget*>(rig.form->TB_connect), static_cast<QWidget*>(rig.form->ToolButton1)})
        EXPECT_FALSE(rig.form->LabelPreview->geometry().intersects(designed->geometry()));
    EXPECT_LE(rig.form->LabelState->geometry().right(), rig.form->ToolBar1->width());

    rig.form->ToolButton1->click();
    const std::string file = labels.File("001122AABBCC.png");
    ASSERT_TRUE(WaitUntil([&] { return rig.State() == "인쇄됨"; })) << rig.Log();
    EXPECT_THAT(DecodeCodes({file}), UnorderedElementsAre("CODE-128:001122AABBCC", "QR-Code:001122AABBCC"));
    EXPECT_THAT(rig.Log(), HasSubstr("Label 00:11:22:AA:BB:CC : " + file));
    ASSERT_NE(rig.form->LabelPreview->pixmap().isNull(), true);
    EXPECT_LE(rig.form->LabelPreview->pixmap().width(), 100);

    std::filesystem::remove(file);
    rig.form->LabelAgain->trigger();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file) && rig.State() == "인쇄됨"; }))
        << rig.Log();
    EXPECT_THAT(DecodeCodes({file}), UnorderedElementsAre("CODE-128:001122AABBCC", "QR-Code:001122AABBCC"));
    // As mac-station label does, the record says that it printed again; the first print adds nothing.
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() == 3; })) << rig.Log();
    EXPECT_THAT(rig.RecordEvents(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC label-printed"));
    EXPECT_EQ(cport::test::RecordFields(rig.dir.File("mac-record.csv")).back().back(), "reprint");

    // The record no longer shows the address in a device as sent: no label, and why.
    std::filesystem::remove(file);
    {
        std::ofstream record(rig.dir.File("mac-record.csv"), std::ios::app);
        record << "2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122AABBCC,mismatch,19,19,"
                  "reported=001122AABBCE; device=\n";
    }
    rig.form->LabelAgain->trigger();
    EXPECT_THAT(rig.Log(), HasSubstr("Error : label 00:11:22:AA:BB:CC not printed again: the record " +
                                     rig.dir.File("mac-record.csv") + " shows it as mismatch"));
    EXPECT_EQ(rig.State(), "인쇄됨") << "nothing was sent to the printer";
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(MainFormLabel, APrinterThatRefusesCostsOnlyTheLabel) {
    const cport::test::RefusingPort printer;
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size())});
    LabelRig rig(devsim.Path(), "zpl:" + printer.Address());
    rig.form->ToolButton1->click();
    // The log waits while the data goes out; the label's state does not.
    ASSERT_TRUE(WaitUntil([&] {
        return rig.State() == "인쇄 실패" && rig.Log().find("not printed") != std::string::npos;
    })) << rig.Log();
    EXPECT_EQ(rig.form->PanelText(2).toStdString(), "MAC address = 00:11:22:AA:BB:CD")
        << "the exchange went on";
    EXPECT_THAT(rig.Log(), HasSubstr("Error : label 00:11:22:AA:BB:CC not printed:"));
    EXPECT_THAT(rig.dir.Read("mac-record.csv"), HasSubstr(",001122AABBCC,label-failed,"));
    EXPECT_TRUE(rig.form->LabelAgain->isEnabled());
}

// Without labels stored the window has only the dialog's entry under "설정 (&C)". The dialog
// refuses what cannot be used and stays open; OK stores the labels where "mac-station label
// use" does, and the next device's label follows them, naming the identity its console
// gave. "None" ends them.
TEST(MainFormLabel, TheMenusDialogTurnsLabelsOnForTheNextDevice) {
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--delay", "300", "--length", QString::number(kFile.size()), "--identity", "SN%n"});
    TempDir labels;
    // The pattern is escaped twice, for C++ and for the settings file: four backslashes here are
    // two in the file and one when read, giving Serial: (\w+).
    LabelRig rig(devsim.Path(), "", "\"IdentifyPattern\"=\"Serial: (\\\\w+)\"\n");
    EXPECT_EQ(rig.form->LabelAgain, nullptr);
    EXPECT_EQ(rig.form->LabelPreview, nullptr);
    EXPECT_EQ(rig.form->menuBar()->actions().size(), 1);
    ASSERT_NE(rig.form->LabelSetupL1, nullptr);
    EXPECT_EQ(rig.form->LabelSetupL1->text().toStdString(), "라벨 (&L)");

    std::vector<std::string> refusals;
    // LabelSetupL1Click returns only after the dialog closes, so the steps are queued first and
    // run from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = rig.form->findChild<TLabelDialog*>("LabelDialog");
        ASSERT_NE(dialog, nullptr);
        auto* size = dialog->findChild<QLineEdit*>("Label_size");
        ASSERT_NE(size, nullptr);
        dialog->KindEdit->setCurrentIndex(2); // PDF files
        // The first two tries are refused, for the missing folder and for the 20x10 size. The
        // third is accepted and closes the dialog, so it adds no refusal and exactly two are
        // expected.
        const std::vector<std::pair<std::string, std::string>> tries{
            {"", "60x30"}, {labels.Path(), "20x10"}, {labels.Path(), "60x30"}};
        for (const auto& [target, wh] : tries) {
            dialog->TargetEdit->setText(QString::fromStdString(target));
            size->setText(QString::fromStdString(wh));
            dialog->TimeoutEdit->setValue(3000);
            dialog->accept();
            if (dialog->isVisible()) refusals.push_back(dialog->Problem->text().toStdString());
        }
    });
    rig.form->LabelSetupL1Click();
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_THAT(refusals[0], HasSubstr("needs a folder"));
    EXPECT_THAT(refusals[1], HasSubstr("too"));
    // Reads the settings back from the store, which shows that OK saved them and did not merely
    // change the window.
    const std::optional<TLabelOptions> stored = LoadLabelSettings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(LabelTargetText(*stored), "pdf:" + labels.Path());
    EXPECT_EQ(stored->layout.widthMm, 60);
    EXPECT_EQ(stored->timeoutMs, 3000);
    ASSERT_NE(rig.form->LabelAgain, nullptr);
    EXPECT_EQ(rig.form->menuBar()->actions().size(), 2);

    // The identity comes from the device's console, so the press waits until the simulator has put
    // out a banner; the label is then expected to carry SN1.
    ASSERT_TRUE(WaitUntil([&] { return devsim.Count("banner") >= 1; }));
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.State() == "인쇄됨"; })) << rig.Log();
    const std::string file = labels.File("001122AABBCC.pdf");
    EXPECT_THAT(PdfText(file), HasSubstr("ID SN1"));
    // The codes are decoded from a picture, so the PDF page is rasterised first.
    EXPECT_THAT(DecodeCodes({RasterisePdf(file, labels.File("page"), 300)}),
                UnorderedElementsAre("CODE-128:001122AABBCC", "QR-Code:001122AABBCC"));

    QTimer::singleShot(0, [&] {
        auto* dialog = rig.form->findChild<TLabelDialog*>("LabelDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->TargetEdit->text().toStdString(), labels.Path()) << "the stored settings are shown";
        dialog->KindEdit->setCurrentIndex(0);
        dialog->accept();
    });
    rig.form->LabelSetupL1Click();
    EXPECT_FALSE(LoadLabelSettings().has_value());
    // Turning labels off hides the picture and the menu but leaves the objects in place, unlike a
    // window started without labels, where the pointers are null.
    EXPECT_FALSE(rig.form->LabelPreview->isVisible());
    EXPECT_FALSE(rig.form->LabelMenu->menuAction()->isVisible());
}

// A stored folder that is gone, or is a file, is said once at the start, as mac-station's
// start refuses it; the devices are programmed without labels.
TEST(MainFormLabel, AStoredFolderThatCannotTakeLabelsIsSaidOnceAtTheStart) {
    TempDir place;
    place.Write("plain", "");
    const struct {
        std::string folder;
        const char* says;
    } cases[] = {{place.File("gone"), "does not exist; make it (mkdir -p "},
                 {place.File("plain"), "is not a folder"}};
    for (const auto& c : cases) {
        DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size())});
        LabelRig rig(devsim.Path(), "png:" + c.folder);
        const std::string refusal = "Error : labels cannot be printed: the label folder " + c.folder + " ";
        EXPECT_THAT(rig.Log(), HasSubstr(refusal + c.says)) << c.folder;
        EXPECT_EQ(rig.Log().find(refusal), rig.Log().rfind(refusal)) << "said once";
        EXPECT_EQ(rig.form->LabelMenu, nullptr) << c.folder;
        rig.form->ToolButton1->click();
        ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() == 2; })) << rig.Log();
        EXPECT_THAT(rig.RecordEvents(), ElementsAre("001122AABBCC reserved", "001122AABBCC sent"));
        EXPECT_EQ(rig.Log().find(refusal), rig.Log().rfind(refusal)) << "not again for the device";
    }
}
