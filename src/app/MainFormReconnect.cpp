// Hot-plug: when the port's device goes away (an adapter unplugged, the line hung up) the port closes by
// itself and the status bar says " 연결 끊김" (no error box); the slot then watches for the device and
// opens it again by itself, and the window logs that. An operator's "연결끊기", a new port choice or a
// successful open ends the watch; a port the operator disconnected is never reopened behind their back,
// and a name that another device took meanwhile (a kernel name handed out again) is reported, never
// opened.
#include <QToolButton>

#include "app/MainForm.h"
#include "port/ComPort.h"
#include "station/StationSlot.h"

void TMainForm::PortLost() {
    AddLog(QString::fromStdString("Serial port lost: " + ComPort->Port() + "; waiting for it to come back"));
    TB_Disconnect->setEnabled(true); // stops the waiting
}

void TMainForm::PortBack() {
    AddLog(QString::fromStdString("Serial port back: " + ComPort->Port() + ", reconnected"));
}

void TMainForm::ReconnectFailed(const std::string& why, bool repeated) {
    // The same refusal is logged once.
    if (!repeated) AddLog(QString::fromStdString("Reconnecting failed, trying again: " + why));
    TB_Disconnect->setEnabled(true);
}

void TMainForm::StopPortWatch() {
    if (!slot_->Watching()) return;
    slot_->StopWatch();
    if (!ComPort->Connected()) TB_Disconnect->setEnabled(false);
}
