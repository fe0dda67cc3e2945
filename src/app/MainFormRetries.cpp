// The window's retries of a no-answer: "재시도 (&R)" under "설정 (&C)", a choice of 0 (the
// designed single try, the default) to 9 more tries, stored and applied from the next press on.
#include <QMenu>
#include <QMenuBar>

#include "app/MainForm.h"
#include "app/NumberMenu.h"
#include "station/RetrySetting.h"
#include "station/StationSlot.h"

void TMainForm::CreateRetryMenu() {
    auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1");
    if (!configure) return;
    int stored = 0;
    try {
        stored = StoredRetries();
    } catch (const std::exception& e) {
        Log(std::string("Error : the retry setting cannot be read: ") + e.what());
    }
    slot_->SetRetries(stored);
    RetriesR1 = AddNumberMenu(
        *configure, QString::fromUtf8("재시도 (&R)"), "RetriesR1", "Retries", 0, kMaxRetries, stored,
        [](int n) {
            return n == 0 ? QString::fromUtf8("없음 (&0)") : QString::fromUtf8("%1회 (&%1)").arg(n);
        },
        [this](int n) { RetriesClick(n); });
}

void TMainForm::RetriesClick(int retries) {
    try {
        StoreRetries(retries);
    } catch (const std::exception& e) {
        Log(std::string("Error : the retry setting cannot be stored: ") + e.what());
    }
    slot_->SetRetries(retries);
}
