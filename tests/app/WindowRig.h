#pragma once
// A tool folder for tests of the window, as StationRig is for mac-station's: mac.txt, the
// record beside it, private settings that name the device (and, when given, values of the
// program's own key), and the window itself, shown and connected. Errors the window would
// show in a box are kept instead.
#include <QTextEdit>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/QtWait.h"
#include "support/ReceivedText.h"
#include "support/RecordReader.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

class WindowRig {
public:
    // `program`: lines of the program's own key ("\"VerifyPattern\"=..."), none when empty.
    WindowRig(const std::string& devicePath, const std::string& macTxt, const std::string& program = "") {
        dir.Write("mac.txt", macTxt);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
        dir.Write(
            "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
            "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + devicePath +
                "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
                "\"FlowControl\"=\"None\"\n" +
                (program.empty() ? "" : "\n" + cport::test::ProgramSection() + "\n" + program));
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        OverrideProgramFolder(dir.Path());
        cport::InstallQtMainThread();
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { errors.push_back(m); });
        form = std::make_unique<TMainForm>();
        received = std::make_unique<cport::test::ReceivedText>(*form->ComDataPacket1);
        form->show();
        WaitUntil([this] { return form->ComPort->Connected(); }, 2000);
    }
    ~WindowRig() {
        form.reset();
        cport::SetErrorDisplay(previousDisplay_);
        OverrideProgramFolder("");
    }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    std::string Log() const { return form->RichEdit1->toPlainText().toStdString(); }
    std::vector<std::vector<std::string>> Record() const {
        return cport::test::RecordFields(dir.File("mac-record.csv"));
    }
    std::vector<std::string> RecordEvents() const {
        return cport::test::RecordEvents(dir.File("mac-record.csv"));
    }
    // Until the window has taken in the device's n-th banner: ready for the next press.
    bool BannerSeen(size_t n, const std::string& banner = "simulated device") {
        return WaitUntil([&] { return received->Count(banner) >= n; });
    }

    TempDir dir;
    std::vector<std::string> errors;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<cport::test::ReceivedText> received; // what the window's packet detector delivered

private:
    cport::ErrorDisplay previousDisplay_;
};
