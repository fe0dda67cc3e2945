// The window's scanned serials: the scan field (ScanField.h), a serial checked and the press
// made with it; a serial the record binds to an address already programs nothing (a board
// back for rework is mac-station's --rework same).
#include <QMenu>
#include <QMenuBar>

#include "app/MainForm.h"
#include "app/ScanField.h"
#include "platform/RuntimeDir.h"
#include "station/BoardSerial.h"
#include "station/LedgerSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/SerialBinding.h"
#include "station/StationSlot.h"

#include <cstring>

void TMainForm::CreateScanField() {
    auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1");
    if (!configure) return;
    scan_ = std::make_unique<TScanField>(*configure, *ToolBar1,
                                         [this](const std::string& serial) { ScanPress(serial); });
}

bool TMainForm::ScanTakesPress() {
    if (scanPress_) return false;
    if (!scan_ || !scan_->On()) {
        slot_->SetBoard(""); // no board's serial from before the field was turned off
        return false;
    }
    ScanPress(scan_->Take());
    return true;
}

void TMainForm::ScanFocus() {
    if (scan_) scan_->Focus();
}

void TMainForm::ScanPress(const std::string& serial) {
    if (const auto problem = BoardSerialProblem(serial)) {
        Log("Error : Nothing sent. " + *problem);
        scan_->Focus();
        return;
    }
    TSerialBinding binding;
    const std::string record = ProgramFolder() + TProductionRecord::kFileName;
    if (const int error = binding.Read(record); error != 0) {
        Log("Error : Nothing sent. The record " + record + " cannot be read: " + std::strerror(error));
        return;
    }
    std::vector<std::string> bound = binding.Addresses(serial);
    if (TLedgerSource* ledger = slot_->Choice().Ledger(); bound.empty() && ledger) {
        // Another station's board back here: the ledger knows what this record does not.
        try {
            bound = ledger->SerialAddresses(serial);
        } catch (const std::exception& e) {
            Log("Warning : the ledger cannot say whether the serial " + serial +
                " has an address at another station (" + e.what() + "); this station's record has none");
        }
    }
    if (!bound.empty()) {
        std::string list;
        for (const std::string& a : bound)
            list += (list.empty() ? "" : ", ") + AddressText(a);
        Log("Error : Nothing sent. The serial " + serial + " is bound to " + list +
            " already (a board back for rework)");
        scan_->Focus();
        return;
    }
    // The board before keeps its serial to the end: its exchange, or its check given up now.
    if (slot_->InExchange()) {
        Log("Error : Nothing sent. The board before is still being programmed; scan " + serial +
            " again then");
        scan_->Focus();
        return;
    }
    slot_->GiveUpCheck("the next board was scanned before this one reported");
    slot_->SetBoard(serial);
    scanPress_ = true;
    ToolButton1Click();
    scanPress_ = false;
    scan_->Focus();
}
