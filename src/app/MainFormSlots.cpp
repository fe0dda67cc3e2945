// Several slots in the window: the count in "설정 (&C)" (1 to 8, from the next start), and
// with 2 to 8 the grid of slot panels in the console's place. The toolbar's buttons then act
// on every slot: "연결" opens each chosen port, "연결끊기" closes them, "MAC입력" presses
// every ready slot. The status bar says how many ports are open, the line settings all
// slots share, and what was programmed since the start.
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "app/CheckDialog.h"
#include "app/MainForm.h"
#include "app/SlotGrid.h"
#include "app/SlotPanel.h"
#include "controls/ComTerminal.h"
#include "label/LabelOptions.h"
#include "label/LabelOutputCheck.h"
#include "label/LabelSettings.h"
#include "label/LabelSpooler.h"
#include "platform/ErrorDisplay.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/SlotSettings.h"
#include "station/CheckSettings.h"
#include "station/StationPort.h"
#include "station/StationSlot.h"

void TMainForm::CreateSlotsMenu() {
    auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1");
    if (!configure) return;
    SlotsMenu = configure->addMenu(QString::fromUtf8("슬롯 수 (&N)"));
    SlotsMenu->setObjectName("SlotsMenu");
    auto* group = new QActionGroup(SlotsMenu);
    const int current = Grid ? Grid->Count() : 1;
    for (int n = 1; n <= cport::kMaxWindowSlots; ++n) {
        QAction* a = SlotsMenu->addAction(QString("&%1").arg(n));
        a->setObjectName(QString("Slots%1").arg(n));
        a->setCheckable(true);
        a->setChecked(n == current);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] {
            cport::Guarded([&] {
                cport::StoreSlotCount(n);
                AddLog(QString("Slots: %1 from the next start").arg(n));
            });
        });
    }
}

void TMainForm::CreateSlotGrid(int count) {
    // The designed console and its port stay, unseen and never opened; the log goes below the panels.
    QWidget* designed = centralWidget();
    Grid = new TSlotGrid(count, RichEdit1, this);
    designed->setParent(this);
    designed->hide();
    setCentralWidget(Grid);
    Grid->Changed = [this] { GridChanged(); };
    LedArea->hide(); // each panel has its own lamps
    connect(ToolButton1, &QToolButton::clicked, this, [this] { Grid->PressAll(); });
    ComTerminal1->SetComPort(nullptr);

    if (auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1")) {
        CheckV1 = configure->addAction(QString::fromUtf8("검증 (&K)"));
        CheckV1->setObjectName("CheckV1");
        connect(CheckV1, &QAction::triggered, this, [this] {
            TCheckDialog dialog(Grid->Panel(1).Slot().Check().Settings(), this);
            if (dialog.exec() != QDialog::Accepted) return;
            cport::Guarded([&] {
                StoreCheckSettings(dialog.Settings());
                for (int n = 1; n <= Grid->Count(); ++n)
                    Grid->Panel(n).Slot().ConfigureCheck(dialog.Settings());
            });
        });
    }
    // A window of at most 1024 x 768 with its frame.
    setFixedSize(1016, 720);
}

void TMainForm::GridChanged() {
    if (!Grid) return;
    const int open = Grid->Connected();
    StatusPanels[0]->setText(QString::fromUtf8(" 연결 %1/%2").arg(open).arg(Grid->Count()));
    StatusPanels[2]->setText(Grid->Summary());
    TB_connect->setEnabled(open < Grid->Count());
    TB_Disconnect->setEnabled(true);
}

// The stored labels, for every slot; the label dialog and "다시 인쇄" are the one-slot window's.
void TMainForm::GridLabels() {
    std::optional<TLabelOptions> options;
    try {
        options = LoadLabelSettings();
        if (options) CheckLabelOutput(*options);
    } catch (const std::exception& e) {
        AddLog(QString::fromStdString(std::string("Error : labels cannot be printed: ") + e.what()));
        return;
    }
    if (!options) return;
    for (int n = 1; n <= Grid->Count(); ++n)
        Grid->Panel(n).UseLabels(*options);
    if (const TLabelSpooler* spooler = Grid->Panel(1).Slot().Spooler())
        AddLog(QString::fromStdString("Labels : " + spooler->Output().Describe()));
}
