#pragma once
// A tool folder for tests of the window, as StationRig is for mac-station's: mac.txt, the
// record beside it, private settings that name the device (and, when given, values of the
// program's own key), and the window itself, shown and connected. Errors the window would
// show in a box are kept instead.
#include <QLabel>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "app/SlotGrid.h"
#include "app/SlotPanel.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/PtyPair.h"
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
        if (form->ComDataPacket1) // none with several slots
            received = std::make_unique<cport::test::ReceivedText>(*form->ComDataPacket1);
        form->show();
        WaitUntil([this] { return form->Grid || form->ComPort->Connected(); }, 2000);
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

// The window with several slots, one port each (ptys, or links to them), all of them
// connected before the test begins. `program` adds lines to the program's own key.
class GridRig {
public:
    GridRig(const std::vector<std::string>& ports, const std::string& macTxt,
            const std::string& program = "") {
        std::string values = "\"Slots\"=dword:" + Hex(ports.size()) + "\n";
        for (size_t i = 0; i < ports.size(); ++i)
            values += "\"SlotPort" + std::to_string(i + 1) + "\"=\"" + ports[i] + "\"\n";
        dir.Write("mac.txt", macTxt);
        std::filesystem::create_directories(dir.File("config/mac-writer"));
        dir.Write("config/mac-writer/HKEY_LOCAL_MACHINE.reg",
                  "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + ports.front() +
                      "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n"
                      "\"Parity\"=\"None\"\n\"FlowControl\"=\"None\"\n\n" +
                      cport::test::ProgramSection() + "\n" + values + program);
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        OverrideProgramFolder(dir.Path());
        cport::InstallQtMainThread();
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { errors.push_back(m); });
        form = std::make_unique<TMainForm>();
        form->show();
        WaitUntil([this] { return form->Grid && form->Grid->Connected() == form->Grid->Count(); }, 5000);
    }
    ~GridRig() {
        form.reset();
        cport::SetErrorDisplay(previousDisplay_);
        OverrideProgramFolder("");
    }
    GridRig(const GridRig&) = delete;
    GridRig& operator=(const GridRig&) = delete;

    TSlotPanel& Panel(int n) const { return form->Grid->Panel(n); }
    std::string State(int n) const { return Panel(n).StateText->text().toStdString(); }
    std::string Detail(int n) const { return Panel(n).DetailText->text().toStdString(); }
    // The state's colour as painted: a pixel of the state text's background.
    std::string Colour(int n) const {
        const QImage image = Panel(n).StateText->grab().toImage();
        return image.pixelColor(2, 2).name().toStdString();
    }
    std::string Log() const { return form->RichEdit1->toPlainText().toStdString(); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    std::vector<std::vector<std::string>> Record() const {
        return cport::test::RecordFields(dir.File("mac-record.csv"));
    }

    // Reads n bytes from a device while the window keeps running.
    static std::string Receive(cport::test::PtyPair& device, size_t n, int timeoutMs = 10000) {
        std::string got;
        WaitUntil(
            [&] {
                char buf[512];
                pollfd p{device.Master(), POLLIN, 0};
                while (got.size() < n && poll(&p, 1, 0) > 0) {
                    const ssize_t r = read(device.Master(), buf, std::min(sizeof buf, n - got.size()));
                    if (r <= 0) break;
                    got.append(buf, size_t(r));
                }
                return got.size() >= n;
            },
            timeoutMs);
        return got;
    }

    TempDir dir;
    std::vector<std::string> errors;
    std::unique_ptr<TMainForm> form;

private:
    static std::string Hex(size_t n) {
        char text[9];
        std::snprintf(text, sizeof text, "%08zx", n);
        return text;
    }
    cport::ErrorDisplay previousDisplay_;
};
