// The window's labels, offscreen, for the simulated device on a pty: with labels stored, a
// label file for the device sent, its picture small at the toolbar's free end, "다시 인쇄"
// printing it again; a printer that refuses costs only the label.
#include <QLabel>
#include <QMenuBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <arpa/inet.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MainForm.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/BarcodeReader.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122AABBCC" + kTail;

// A tool folder whose stored settings name the device and the labels, and the window.
class LabelRig {
public:
    LabelRig(const std::string& devicePath, const std::string& label) {
        dir.Write("mac.txt", kFile);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
        dir.Write(
            "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n\"Port\"=\"" + devicePath +
                "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
                "\"FlowControl\"=\"None\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\MacWriter]\n"
                "\"Label\"=\"" +
                label + "\"\n\"LabelTimeout\"=dword:000007d0\n");
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        OverrideProgramFolder(dir.Path());
        cport::InstallQtMainThread();
        previousDisplay_ = cport::SetErrorDisplay([](const std::string&) {});
        form = std::make_unique<TMainForm>();
        form->show();
        WaitUntil([this] { return form->ComPort->Connected(); }, 2000);
    }
    ~LabelRig() {
        form.reset();
        cport::SetErrorDisplay(previousDisplay_);
        OverrideProgramFolder("");
    }
    std::string Log() const { return form->RichEdit1->toPlainText().toStdString(); }
    std::string State() const { return form->LabelState->text().toStdString(); }

    TempDir dir;
    std::unique_ptr<TMainForm> form;

private:
    cport::ErrorDisplay previousDisplay_;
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
}

TEST(MainFormLabel, APrinterThatRefusesCostsOnlyTheLabel) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd); // nobody listens there
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size())});
    LabelRig rig(devsim.Path(), "zpl:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.State() == "인쇄 실패"; })) << rig.Log();
    EXPECT_EQ(rig.form->PanelText(2).toStdString(), "MAC address = 00:11:22:AA:BB:CD")
        << "the exchange went on";
    EXPECT_THAT(rig.Log(), HasSubstr("Error : label 00:11:22:AA:BB:CC not printed:"));
    EXPECT_THAT(rig.dir.Read("mac-record.csv"), HasSubstr(",001122AABBCC,label-failed,"));
    EXPECT_TRUE(rig.form->LabelAgain->isEnabled());
}
