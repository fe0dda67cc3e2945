// The window's side of the MAC exchange: the packet detector on the port, the button, the
// no-answer timer, and the port and display that TMacExchange works through.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "app/AddressSourceChoice.h"
#include "app/CheckDialog.h"
#include "app/MainForm.h"
#include "app/WindowCheck.h"
#include "device/PortWatch.h"
#include "device/PosixSerialDevice.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/WinErrorCodes.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "station/CheckSettings.h"
#include "station/MacExchange.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/StationPort.h"

void TMainForm::CreateMacExchange() {
    sourceChoice_ = std::make_unique<TAddressSourceChoice>(
        ProgramFolder(), [this](const std::string& m) { Log("Warning : " + m); });
    std::string line;
    exchange_ =
        std::make_unique<TMacExchange>(static_cast<TMacExchangeHost&>(*this), sourceChoice_->Make(line));
    if (!line.empty()) Log(line);
    ComDataPacket1 = new cport::TComDataPacket(this);
    ComDataPacket1->SetName("ComDataPacket1");
    ComDataPacket1->BeginLoading();
    ComDataPacket1->SetCaseInsensitive(true);
    ComDataPacket1->OnPacket = [this](cport::TComponent* sender, const std::string& str) {
        ComDataPacket1Packet(sender, str);
    };
    // Bound after the terminal, so each block reaches the terminal first.
    ComDataPacket1->SetComPort(ComPort);
    connect(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
    connect(Timer_Serial, &QTimer::timeout, this, [this] { Timer_SerialTimer(); });

    // The device check: settings of the program's own, a panel after the designed ones. Its
    // lines follow the exchange's, which may still be held while the data goes out.
    check_ = std::make_unique<TWindowCheck>(
        *ComPort, *StatusBar1,
        [this](const std::string& line) {
            FlushHeldDisplay();
            Log(line);
        },
        [this](const TCheckResult& result) {
            exchange_->Settle(result);
            // With a check, only a verified device gets its label.
            if (labels_ && result.outcome == TCheckOutcome::Verified)
                PrintLabel(result.address, result.device);
        });
    try {
        check_->Configure(LoadCheckSettings());
    } catch (const std::exception& e) {
        Log(std::string("Error : the verification settings cannot be used: ") + e.what());
    }
    if (auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1")) {
        CheckV1 = configure->addAction(QString::fromUtf8("검증 (&K)"));
        CheckV1->setObjectName("CheckV1");
        connect(CheckV1, &QAction::triggered, this, [this] { CheckV1Click(); });
    }
}

void TMainForm::CheckV1Click() {
    TCheckDialog dialog(check_->Check().Settings(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    cport::Guarded([&] {
        StoreCheckSettings(dialog.Settings());
        check_->Configure(dialog.Settings());
    });
}

std::string TMainForm::SentNote() {
    return check_->Check().SentNote();
}

void TMainForm::Ended(const std::string& address, const TExchangeResult& result) {
    if (result.outcome != TOutcome::Sent) return;
    const std::string device = check_->Sent(address, Place(), result.sent, result.total);
    if (labels_ && !check_->Check().Verifies()) PrintLabel(address, device);
}

void TMainForm::LoadMacFile() {
    cport::Guarded([this] { exchange_->Load(); });
}

void TMainForm::ReleaseMacFile() {
    check_->GiveUp("the window closed before the device reported");
    exchange_->Release();
}

void TMainForm::MacPortClosed() {
    // A press still awaiting "R" can no longer be answered on this opening of the port, and
    // nothing of its address went out: it is given back, and an "R" after a reopen is ignored.
    exchange_->GiveBack(TOutcome::GivenBack, stoppedBy_.empty()
                                                 ? "the port closed before the answer"
                                                 : "stopped by " + stoppedBy_ + " before the answer");
    check_->GiveUp("the port closed before the device reported");
}

void TMainForm::StopBySignal(const std::string& name) {
    if (!stoppedBy_.empty()) return;
    stoppedBy_ = name;
    Log("Stopped by " + name);
    // Also a message box's or a dialog's loop, so that nothing waits for an operator; the
    // handlers they ran in return before the window closes.
    QCoreApplication::exit(0);
}

void TMainForm::ToolButton1Click() {
    // The window is brought up to date before "S" goes out, so that the device's answer
    // finds the UI thread free.
    FlushHeldDisplay();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    check_->GiveUp("MAC입력 was pressed again before the device reported");
    if (!ComPort->Connected()) {
        // Nothing is reserved and nothing kept for later: the device the press was meant for may be gone
        // by the time the port is back. The designed error follows.
        AddLog(QString::fromStdString(
            portWatch_ ? "Error : Nothing sent. The port " + ComPort->Port() +
                             " is away (unplugged); press again once it is back"
                       : "Error : Nothing sent. The port is not open: connect it with 연결"));
        cport::Guarded([] { throw cport::EComPort(cport::CError_WriteFailed, cport::ERROR_INVALID_HANDLE); });
        return;
    }
    // The address source follows the settings: a ledger set or dropped since the last press
    // (mac-station ledger use) takes effect now, before anything is sent; one that could not
    // be opened (a server away at start, a setting that could not be used) is tried again.
    if (sourceChoice_->Changed() || !exchange_->Source().IsOpen()) {
        exchange_->Release();
        std::string line;
        exchange_ =
            std::make_unique<TMacExchange>(static_cast<TMacExchangeHost&>(*this), sourceChoice_->Make(line));
        if (!line.empty()) Log(line);
        LoadMacFile();
    }
    cport::Guarded([this] { exchange_->Press(); });
}

void TMainForm::ComDataPacket1Packet(cport::TComponent*, const std::string& str) {
    // Nothing may travel back into the port's event dispatch: it would end the event thread.
    cport::Guarded([&] { exchange_->Packet(str); });
}

void TMainForm::Timer_SerialTimer() {
    exchange_->Timeout();
    Timer_Serial->stop();
}

void TMainForm::SendStart(const std::function<void()>& started) {
    SendAndAwait(*ComPort, "S", started);
}

int TMainForm::SendConfig(const std::string& data) {
    return SendAndAwait(*ComPort, data, [this] { HoldDisplay(); });
}

void TMainForm::StartTimer() {
    Timer_Serial->start();
}

void TMainForm::StopTimer() {
    Timer_Serial->stop();
}

TExchangePlace TMainForm::Place() {
    return {HostName(), cport::DevicePathFor(ComPort->Port())};
}

void TMainForm::Log(const std::string& line) {
    QString text = QString::fromStdString(line).replace("\r\n", "\n");
    if (holdDisplay_)
        heldLog_.append(text);
    else
        AddLog(text);
    // The designed line says that data went; the next one says which address it carried.
    if (line == "\r\nSend Config data" && exchange_ && exchange_->Source().IsOpen())
        Log("MAC address sent: " + AddressText(exchange_->Source().Address()));
}

void TMainForm::ShowAddress(const std::string& text) {
    if (holdDisplay_) {
        heldAddress_ = QString::fromStdString(text);
        addressHeld_ = true;
    } else {
        StatusPanels[2]->setText(QString::fromStdString(text));
    }
}

void TMainForm::HoldDisplay() {
    if (holdDisplay_) return;
    holdDisplay_ = true;
    // Long enough for the device's side to take the first bytes, far below what an
    // operator would notice.
    QTimer::singleShot(5, this, [this] { FlushHeldDisplay(); });
}

void TMainForm::FlushHeldDisplay() {
    holdDisplay_ = false;
    for (const QString& line : heldLog_)
        AddLog(line);
    heldLog_.clear();
    if (addressHeld_) StatusPanels[2]->setText(heldAddress_);
    addressHeld_ = false;
}

void TMainForm::ShowError(const std::string& message) {
    // Shown once the current handler has returned, so the port's event thread, which may be
    // waiting for this handler, is not held up by a message box.
    QTimer::singleShot(0, this, [this, message] {
        FlushHeldDisplay(); // the log says what happened before the box does
        cport::ShowException(std::make_exception_ptr(std::runtime_error(message)));
    });
}
