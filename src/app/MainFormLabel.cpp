// The window's labels: with label settings stored ("mac-station label use", or the menu's
// "라벨 (&L)" dialog), a label for each device sent, through the spooler so that no printer
// holds up the window; the last one shown small at the free end of the toolbar with
// whether it printed, and a menu entry that prints it again. Without stored settings only
// the dialog's menu entry exists.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>

#include "app/LabelDialog.h"
#include "app/MainForm.h"
#include "label/LabelOptions.h"
#include "label/LabelOutputCheck.h"
#include "label/LabelPlan.h"
#include "label/LabelSettings.h"
#include "label/LabelSpooler.h"
#include "label/qt/LabelOutputs.h"
#include "label/qt/LabelPainter.h"
#include "platform/ErrorDisplay.h"
#include "station/LabelReprint.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/StationSlot.h"

namespace {

constexpr int kPreviewWidth = 100;
constexpr int kPreviewHeight = 50;
constexpr int kStateWidth = 90;

} // namespace

void TMainForm::CreateLabels() {
    if (auto* configure = menuBar()->findChild<QMenu*>("ConfigureC1")) {
        LabelSetupL1 = configure->addAction(QString::fromUtf8("라벨 (&L)"));
        LabelSetupL1->setObjectName("LabelSetupL1");
        connect(LabelSetupL1, &QAction::triggered, this, [this] { LabelSetupL1Click(); });
    }
    std::optional<TLabelOptions> options;
    try {
        options = LoadLabelSettings();
    } catch (const std::exception& e) {
        Log(std::string("Error : the label settings cannot be read: ") + e.what());
        return;
    }
    if (options) UseLabels(*options);
}

void TMainForm::LabelSetupL1Click() {
    std::optional<TLabelOptions> current;
    try {
        current = LoadLabelSettings();
    } catch (const std::exception&) {
        // The dialog shows the defaults; OK replaces what could not be read.
    }
    TLabelDialog dialog(current, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::optional<TLabelOptions> options = dialog.Options();
    // Applied only once stored: the window and "mac-station label use" share one setting.
    if (!cport::Guarded([&] { StoreLabelSettings(options); })) return;
    // Labels on their way end first, with the output they were made for (within their time).
    slot_->DropLabels();
    labelOptions_.reset();
    if (options) {
        UseLabels(*options);
        return;
    }
    Log("Labels : none");
    LabelMenu->menuAction()->setVisible(false);
    LabelPreview->hide();
    LabelState->hide();
}

void TMainForm::UseLabels(const TLabelOptions& options) {
    try {
        // A stored folder that is gone is refused once here, as a station's start refuses it,
        // rather than in every label of the line.
        CheckLabelOutput(options);
        slot_->UseLabels(MakeLabelOutput(options), options.timeoutMs, options.layout);
    } catch (const std::exception& e) {
        Log(std::string("Error : labels cannot be printed: ") + e.what());
        return;
    }
    labelOptions_ = std::make_unique<TLabelOptions>(options);
    Log("Labels : " + slot_->Spooler()->Output().Describe());
    if (!LabelMenu) {
        LabelMenu = menuBar()->addMenu(QString::fromUtf8("라벨 (&L)"));
        LabelMenu->setObjectName("LabelL1");
        LabelAgain = LabelMenu->addAction(QString::fromUtf8("다시 인쇄 (&R)"));
        LabelAgain->setObjectName("LabelAgain");
        LabelAgain->setEnabled(false);
        connect(LabelAgain, &QAction::triggered, this, [this] { LabelAgainClick(); });

        // Children of the toolbar placed by hand at its free right end: no designed control
        // moves or changes size.
        const int right = width() - 4;
        LabelState = new QLabel(ToolBar1);
        LabelState->setObjectName("LabelState");
        LabelState->setGeometry(right - kStateWidth, 2, kStateWidth, 52);
        LabelState->setAlignment(Qt::AlignCenter);
        LabelPreview = new QLabel(ToolBar1);
        LabelPreview->setObjectName("LabelPreview");
        LabelPreview->setGeometry(right - kStateWidth - 4 - kPreviewWidth, 3, kPreviewWidth, kPreviewHeight);
        LabelPreview->setAlignment(Qt::AlignCenter);
        LabelPreview->setFrameShape(QFrame::Box);
    }
    LabelMenu->menuAction()->setVisible(true);
    LabelState->show();
    LabelPreview->show();
}

void TMainForm::LabelAgainClick() {
    if (!slot_->Labels() || lastLabel_.empty()) return;
    // Only what the record shows as in a device now gets a label: the record may have
    // changed since, or the device's check ended otherwise than the label assumed.
    const std::string record = ProgramFolder() + TProductionRecord::kFileName;
    TReprintCheck check;
    try {
        check = CheckReprint(record, lastLabel_);
    } catch (const std::exception& e) {
        Log("Error : label " + AddressText(lastLabel_) + " not printed again: " + e.what());
        return;
    }
    if (!check.Allowed()) {
        Log("Error : label " + AddressText(lastLabel_) + " not printed again: " + check.refusal +
            "; only an address shown as sent or verified gets one");
        return;
    }
    slot_->Reprint(ReprintContent(*check.outcome, labelOptions_->layout.dateFormat, check.serial));
}

void TMainForm::LabelSubmitted(const TLabelContent& content) {
    lastLabel_ = content.digits;
    LabelAgain->setEnabled(true);
    LabelState->setText(QString::fromUtf8("인쇄 중"));
    try {
        const QImage picture = LabelImage(PlanLabel(labelOptions_->layout, content),
                                          QString::fromStdString(labelOptions_->layout.font));
        LabelPreview->setPixmap(QPixmap::fromImage(picture.scaled(
            kPreviewWidth - 2, kPreviewHeight - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } catch (const std::exception&) {
        // A label that cannot be laid out fails in the spooler too, which says why.
    }
}

void TMainForm::LabelDone(const TLabelResult& r) {
    // The exchange's own lines, held while its data went out, come before the label's.
    FlushHeldDisplay();
    const std::string address = AddressText(r.content.digits);
    if (r.content.digits == lastLabel_)
        LabelState->setText(QString::fromUtf8(r.printed ? "인쇄됨" : "인쇄 실패"));
    if (r.printed) {
        Log("Label " + address + " : " + r.where);
        return;
    }
    // The exchange's outcome stands; the record says the label is missing.
    Log("Error : label " + address + " not printed: " + r.error);
}
