// Hot-plug: when the port's device goes away (an adapter unplugged, the line hung up) the port closes by
// itself and the status bar says " 연결 끊김" (no error box); the window then watches for the device and
// opens it again by itself, and logs that. An operator's "연결끊기", a new port choice or a successful open
// ends the watch; a port the operator disconnected is never reopened behind their back.
#include <QLabel>
#include <QToolButton>
#include <exception>

#include "app/MainForm.h"
#include "device/PortWatch.h"
#include "device/PosixSerialDevice.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"

namespace {

// Reopening a device that is back but refuses is tried again this often, each later than the last.
constexpr int kReopenTries = 5;
constexpr std::chrono::milliseconds kReopenDelay{250};

} // namespace

void TMainForm::PortLost() {
    // The status bar tells the loss; the log keeps the designed lines of the exchange and gains only the
    // reconnection.
    reconnectFailures_ = 0;
    WatchForPort(std::chrono::milliseconds(0));
    TB_Disconnect->setEnabled(true); // stops the waiting
}

void TMainForm::WatchForPort(std::chrono::milliseconds startDelay) {
    std::weak_ptr<bool> alive = alive_;
    cport::PortWatch::Options options;
    options.startDelay = startDelay;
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
        reconnectFailures_ = 0;
    } catch (const std::exception& e) {
        // Someone was quicker (a prober), or permissions are still on their way: look again a little later.
        if (++reconnectFailures_ < kReopenTries) {
            AddLog(QString::fromStdString(std::string("Reconnecting failed, trying again: ") + e.what()));
            WatchForPort(kReopenDelay * (1 << reconnectFailures_));
            TB_Disconnect->setEnabled(true);
        } else {
            AddLog(QString::fromStdString(std::string("Reconnecting given up: ") + e.what()));
            TB_Disconnect->setEnabled(false);
        }
    }
}

void TMainForm::StopPortWatch() {
    if (!portWatch_) return;
    portWatch_.reset();
    if (!ComPort->Connected()) TB_Disconnect->setEnabled(false);
}
