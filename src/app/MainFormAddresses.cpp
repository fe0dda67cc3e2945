// The window's addresses per board: "보드당 주소 (&A)" under "설정 (&C)", a choice of 1 (the
// designed one address per device, the default) to 8 consecutive ones, stored; the next press
// takes its source up again with the new number.
#include <QMenu>
#include <QMenuBar>

#include "app/MainForm.h"
#include "app/NumberMenu.h"
#include "station/AddressesSetting.h"

// What the slot's source reads at each press: a setting that cannot be read is the default.
int TMainForm::AddressesPerBoard() {
    try {
        return StoredAddresses();
    } catch (const std::exception&) {
        return 1;
    }
}

void TMainForm::CreateAddressesMenu() {
    auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1");
    if (!configure) return;
    AddressesA1 = AddNumberMenu(
        *configure, QString::fromUtf8("보드당 주소 (&A)"), "AddressesA1", "Addresses", 1, kMaxAddresses,
        AddressesPerBoard(), [](int n) { return QString::fromUtf8("%1개 (&%1)").arg(n); },
        [this](int n) { AddressesClick(n); });
}

void TMainForm::AddressesClick(int addresses) {
    try {
        StoreAddresses(addresses);
    } catch (const std::exception& e) {
        Log(std::string("Error : the addresses per board cannot be stored: ") + e.what());
    }
}
