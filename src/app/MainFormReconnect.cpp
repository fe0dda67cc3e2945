// Hot-plug: when the port's device goes away (an adapter unplugged, the line hung up) the port closes by
// itself and the status bar says " 연결 끊김" (no error box); the window then watches for the device and
// opens it again by itself, and logs that. An operator's "연결끊기", a new port choice or a successful open
// ends the watch; a port the operator disconnected is never reopened behind their back, and a name that
// another device took meanwhile (a kernel name handed out again) is reported, never opened.
#include <QLabel>
#include <QToolButton>
#include <exception>

#include "app/MainForm.h"
#include "device/DeviceIdentity.h"
#include "device/PortWatch.h"
#include "device/PosixSerialDevice.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"

namespace {

// A device that is back but refused the open (its holder hidden from this user) is tried again when it
// changes, or after this.
constexpr std::chrono::milliseconds kReopenDelay{1000};

} // namespace

void TMainForm::PortLost() {
    AddLog(QString::fromStdString("Serial port lost: " + ComPort->Port() + "; waiting for it to come back"));
    lastReconnectError_.clear();
    WatchForPort(std::chrono::milliseconds(0));
    TB_Disconnect->setEnabled(true); // stops the waiting
}

void TMainForm::WatchForPort(std::chrono::milliseconds startDelay) {
    std::weak_ptr<bool> alive = alive_;
    cport::PortWatch::Options options;
    options.startDelay = startDelay;
    options.identity = portIdentity_;
    portWatch_ = std::make_unique<cport::PortWatch>(
        cport::DevicePathFor(ComPort->Port()),
        [this, alive] {
            cport::QueueOnMainThread([this, alive] {
                if (alive.lock() && portWatch_) PortBack();
            });
        },
        [this, alive](const std::string& why) {
            cport::QueueOnMainThread([this, alive, why] {
                if (alive.lock() && portWatch_)
                    AddLog(QString::fromStdString("Serial port not usable: " + why));
            });
        },
        options);
}

void TMainForm::PortBack() {
    portWatch_.reset(); // its thread has reported and ends
    try {
        ComPort->SetConnected(true);
        AddLog(QString::fromStdString("Serial port back: " + ComPort->Port() + ", reconnected"));
    } catch (const std::exception& e) {
        // Someone the watch cannot see was quicker (another user's prober): the next try comes when the
        // device changes. The same refusal is logged once.
        if (e.what() != lastReconnectError_)
            AddLog(QString::fromStdString(std::string("Reconnecting failed, trying again: ") + e.what()));
        lastReconnectError_ = e.what();
        WatchForPort(kReopenDelay);
        TB_Disconnect->setEnabled(true);
    }
}

void TMainForm::RememberPortIdentity() {
    portIdentity_ = cport::DeviceIdentity(cport::DevicePathFor(ComPort->Port()));
}

void TMainForm::StopPortWatch() {
    if (!portWatch_) return;
    portWatch_.reset();
    if (!ComPort->Connected()) TB_Disconnect->setEnabled(false);
}
