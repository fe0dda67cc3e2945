// The window's side of the MAC exchange: the packet detector on the port, the button, the
// no-answer timer, and the port and display that TMacExchange works through.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "app/CheckDialog.h"
#include "app/MainForm.h"
#include "app/WindowCheck.h"
#include "device/PosixSerialDevice.h"
#include "ledger/LedgerSettings.h"
#include "platform/ErrorDisplay.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "station/CheckSettings.h"
#include "station/LedgerSource.h"
#include "station/MacExchange.h"
#include "station/ProductionRecord.h"
#include "station/StationPort.h"

namespace {

// With a ledger stored for this user (mac-station ledger use), addresses come from it; the
// window keeps painting while it waits for the server, and takes no input meanwhile.
std::unique_ptr<TAddressSource> AddressSource(std::string& ledgerLine) {
    TLedgerSettings ledger;
    try {
        ledger = LoadLedgerSettings();
    } catch (const std::exception& e) {
        ledgerLine = std::string("Error : the ledger setting cannot be read: ") + e.what();
        return MacFileSource(ProgramFolder());
    }
    if (!ledger.Enabled()) return MacFileSource(ProgramFolder());
    auto source = std::make_unique<TLedgerSource>(
        ledger, ledger.station.empty() ? DefaultStationName("") : ledger.station, ProgramFolder());
    source->SetWaiter([](const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        check.start(10);
        if (!done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
    ledgerLine = source->Describe();
    return source;
}

} // namespace

void TMainForm::CreateMacExchange() {
    std::string ledgerLine;
    exchange_ =
        std::make_unique<TMacExchange>(static_cast<TMacExchangeHost&>(*this), AddressSource(ledgerLine));
    if (!ledgerLine.empty()) Log(ledgerLine);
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

    // The device check: settings of the program's own, a panel after the designed ones.
    check_ = std::make_unique<TWindowCheck>(
        *ComPort, *StatusBar1, [this](const std::string& line) { Log(line); },
        [this](const TCheckResult& result) { exchange_->Settle(result); });
    try {
        check_->Configure(LoadCheckSettings());
    } catch (const std::exception& e) {
        Log(std::string("Error : the verification settings cannot be used: ") + e.what());
    }
    if (auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1")) {
        CheckV1 = configure->addAction(QString::fromUtf8("검증 (&V)"));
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
    if (result.outcome == TOutcome::Sent) check_->Sent(address, Place(), result.sent, result.total);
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
    exchange_->GiveBack(TOutcome::GivenBack, "the port closed before the answer");
    check_->GiveUp("the port closed before the device reported");
}

void TMainForm::ToolButton1Click() {
    // The window is brought up to date before "S" goes out, so that the device's answer
    // finds the UI thread free.
    FlushHeldDisplay();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    check_->GiveUp("MAC입력 was pressed again before the device reported");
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
