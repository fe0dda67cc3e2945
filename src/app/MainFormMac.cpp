// The window's side of the MAC exchange: the packet detector on the port, the button, the
// no-answer timer, and the slot's events turned into the window's log lines and panels. The
// exchange, its source, the device's check and the labels are the slot's (TStationSlot).
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "app/CheckDialog.h"
#include "app/MainForm.h"
#include "app/SlotGrid.h"
#include "app/WindowCheck.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/WinErrorCodes.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "port/ProgramSettings.h"
#include "station/CheckSettings.h"
#include "station/DialogueSetting.h"
#include "station/MacFile.h"
#include "station/PortSettings.h"
#include "station/StationName.h"
#include "station/StationPort.h"
#include "station/StationSlot.h"
#include "station/Transcript.h"

void TMainForm::CreateMacExchange() {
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

    TSlotSetup setup;
    setup.place.folder = ProgramFolder();
    setup.place.addresses = AddressesPerBoard;
    setup.station = StoredStationName; // `ledger use --station` may change it while the window runs
    setup.portHint = StoredPortName();
    setup.followSettings = true;
    setup.ownDetector = true;
    // The window keeps painting while it waits for the server, and takes no input meanwhile.
    setup.waiter = [](const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        check.start(10);
        if (!done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    };
    // An operator waits for the window: a line held up longer than this (flow control) is
    // given up at the close rather than holding the window.
    setup.drainMs = 1000;
    setup.transcripts = UsableTranscriptFolder();
    // A stored device dialogue takes the designed exchange's place; one that cannot be used
    // sends nothing rather than "S" to a board that does not take it.
    try {
        setup.dialogue = StoredDialogue();
    } catch (const std::exception& e) {
        dialogueRefusal_ = e.what();
    }
    dialogue_ = setup.dialogue != nullptr;
    slot_ = std::make_unique<TStationSlot>(*ComPort, static_cast<TSlotFrontEnd&>(*this), setup);
    if (const std::string line = slot_->ChooseSource(); !line.empty()) Log(line);
    if (dialogue_) Log("Device dialogue " + setup.dialogue->name);
    if (!dialogueRefusal_.empty())
        Log("Error : the stored device dialogue cannot be used, nothing is sent: " + dialogueRefusal_);

    // The device check: settings of the program's own, a panel after the designed ones. Its
    // lines follow the exchange's, which may still be held while the data goes out.
    check_ = std::make_unique<TWindowCheck>(
        slot_->Check(), *StatusBar1,
        [this](const std::string& line) {
            FlushHeldDisplay();
            Log(line);
        },
        [this] { slot_->TimerFired(TSlotTimer::Check); });
    try {
        slot_->ConfigureCheck(LoadCheckSettings());
    } catch (const std::exception& e) {
        Log(std::string("Error : the verification settings cannot be used: ") + e.what());
    }
    check_->Configured();
    if (auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1")) {
        CheckV1 = configure->addAction(QString::fromUtf8("검증 (&K)"));
        CheckV1->setObjectName("CheckV1");
        connect(CheckV1, &QAction::triggered, this, [this] { CheckV1Click(); });
    }
    CreateRetryMenu();
    CreateAddressesMenu();
}

// The stored folder when it can take transcripts; one that cannot is said, and none kept.
std::string TMainForm::UsableTranscriptFolder() {
    std::string folder;
    try {
        folder = cport::StoredTranscriptFolder();
    } catch (const std::exception& e) {
        Log(std::string("Warning : no transcripts are kept: ") + e.what());
        return "";
    }
    if (folder.empty()) return "";
    if (const auto problem = TTranscript::FolderProblem(folder)) {
        Log("Warning : no transcripts are kept: " + *problem);
        return "";
    }
    return folder;
}

TExchange& TMainForm::Exchange() {
    return slot_->Exchange();
}

void TMainForm::CheckV1Click() {
    TCheckDialog dialog(slot_->Check().Settings(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    cport::Guarded([&] {
        StoreCheckSettings(dialog.Settings());
        slot_->ConfigureCheck(dialog.Settings());
        check_->Configured();
    });
}

void TMainForm::LoadMacFile() {
    cport::Guarded([this] { slot_->Load(); });
}

void TMainForm::ReleaseMacFile() {
    slot_->Release("the window closed before the device reported");
}

void TMainForm::StopBySignal(const std::string& name) {
    if (!stoppedBy_.empty()) return;
    stoppedBy_ = name;
    if (Grid)
        Grid->SetStopReason("stopped by " + name);
    else
        slot_->SetStopReason("stopped by " + name);
    Log("Stopped by " + name);
    // Also a message box's or a dialog's loop, so that nothing waits for an operator; the
    // handlers they ran in return before the window closes.
    QCoreApplication::exit(0);
}

void TMainForm::ToolButton1Click() {
    // With the scan field on, every press is for the board whose serial is in it.
    if (ScanTakesPress()) return;
    // The window is brought up to date before "S" goes out, so that the device's answer
    // finds the UI thread free.
    FlushHeldDisplay();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    slot_->GiveUpCheck("MAC입력 was pressed again before the device reported");
    if (!dialogueRefusal_.empty()) {
        Log("Error : Nothing sent. The stored device dialogue cannot be used: " + dialogueRefusal_);
        return;
    }
    if (!ComPort->Connected()) {
        // Nothing is reserved and nothing kept for later: the device the press was meant for may be gone
        // by the time the port is back. The designed error follows.
        AddLog(QString::fromStdString(
            slot_->Watching() ? "Error : Nothing sent. The port " + ComPort->Port() +
                                    " is away (unplugged); press again once it is back"
                              : "Error : Nothing sent. The port is not open: connect it with 연결"));
        cport::Guarded([] { throw cport::EComPort(cport::CError_WriteFailed, cport::ERROR_INVALID_HANDLE); });
        return;
    }
    // The address source follows the settings: a ledger set or dropped since the last press
    // (mac-station ledger use) takes effect now, before anything is sent; one that could not
    // be opened (a server away at start, a setting that could not be used) is tried again.
    std::string line;
    if (slot_->FollowSettings(line)) {
        if (!line.empty()) Log(line);
        LoadMacFile();
    }
    cport::Guarded([this] { slot_->Press(); });
}

void TMainForm::ComDataPacket1Packet(cport::TComponent*, const std::string& str) {
    slot_->Packet(str);
}

void TMainForm::Timer_SerialTimer() {
    // Stopped first: another try starts it again.
    Timer_Serial->stop();
    slot_->TimerFired(TSlotTimer::NoAnswer);
}

void TMainForm::StartTimer(TSlotTimer timer, int ms) {
    if (timer == TSlotTimer::NoAnswer)
        dialogue_ ? Timer_Serial->start(ms) : Timer_Serial->start(); // the designed 3000 ms, or a step's
    else
        check_->Timer->start(ms);
}

void TMainForm::StopTimer(TSlotTimer timer) {
    if (timer == TSlotTimer::NoAnswer)
        Timer_Serial->stop();
    else
        check_->Timer->stop();
}

void TMainForm::Event(const TSlotEvent& e) {
    switch (e.kind) {
    case TSlotEventKind::PortOpened: ComPortAfterOpen(ComPort); break;
    case TSlotEventKind::PortClosed: ComPortAfterClose(ComPort); break;
    case TSlotEventKind::PortLost: PortLost(); break;
    case TSlotEventKind::PortBack: PortBack(); break;
    case TSlotEventKind::PortNotUsable:
        AddLog(QString::fromStdString("Serial port not usable: " + e.text));
        break;
    case TSlotEventKind::ReconnectFailed: ReconnectFailed(e.text, e.repeated); break;
    case TSlotEventKind::SourceChosen: Log(e.text); break;
    // The designed log stays: what is unusual about the block comes as a warning note.
    case TSlotEventKind::SourceOrigin: break;
    case TSlotEventKind::ExchangeLog: Log(e.text); break;
    case TSlotEventKind::AddressShown: ShowAddress(e.text); break;
    case TSlotEventKind::ErrorShown: ShowError(e.text); break;
    case TSlotEventKind::ConfigGoingOut: HoldDisplay(); break;
    case TSlotEventKind::SendStopped: break;
    // The designed line says that data went; the next one says which address it carried.
    case TSlotEventKind::ConfigSent: Log("MAC address sent: " + AddressText(e.address)); break;
    case TSlotEventKind::ExchangeEnded: ScanFocus(); break;
    case TSlotEventKind::CheckStarted:
    case TSlotEventKind::DeviceTaken:
    case TSlotEventKind::Checked:
        check_->Event(e);
        if (e.kind != TSlotEventKind::CheckStarted) ScanFocus();
        break;
    case TSlotEventKind::LabelSubmitted: LabelSubmitted(e.label.content); break;
    case TSlotEventKind::LabelDone: LabelDone(e.label); break;
    case TSlotEventKind::ConsoleData:
    case TSlotEventKind::ConsoleLine: break;
    case TSlotEventKind::Warning: Log("Warning : " + e.text); break;
    case TSlotEventKind::ReserveFailed: break; // the exchange's own line says it
    }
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
