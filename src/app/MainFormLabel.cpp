// The window's labels: with label settings stored ("mac-station label use"), a label for
// each device sent, through the spooler so that no printer holds up the window; the last
// one shown small at the free end of the toolbar with whether it printed, and a menu entry
// that prints it again. Without stored settings nothing of this exists.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>

#include "app/MainForm.h"
#include "label/LabelOptions.h"
#include "label/LabelPlan.h"
#include "label/LabelSettings.h"
#include "label/LabelSpooler.h"
#include "label/qt/LabelOutputs.h"
#include "label/qt/LabelPainter.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"

namespace {

constexpr int kPreviewWidth = 100;
constexpr int kPreviewHeight = 50;
constexpr int kStateWidth = 90;

} // namespace

void TMainForm::CreateLabels() {
    std::optional<TLabelOptions> options;
    try {
        options = LoadLabelSettings();
    } catch (const std::exception& e) {
        Log(std::string("Error : the label settings cannot be read: ") + e.what());
        return;
    }
    if (!options) return;
    labelOptions_ = std::make_unique<TLabelOptions>(*options);
    std::weak_ptr<bool> alive = alive_;
    try {
        labels_ = std::make_unique<TLabelSpooler>(MakeLabelOutput(*labelOptions_), labelOptions_->timeoutMs,
                                                  [this, alive](const TLabelResult& r) {
                                                      if (alive.lock()) LabelDone(r);
                                                  });
    } catch (const std::exception& e) {
        Log(std::string("Error : labels cannot be printed: ") + e.what());
        return;
    }
    Log("Labels : " + labels_->Output().Describe());

    QMenu* menu = menuBar()->addMenu(QString::fromUtf8("라벨 (&L)"));
    menu->setObjectName("LabelL1");
    LabelAgain = menu->addAction(QString::fromUtf8("다시 인쇄 (&R)"));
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
    LabelState->show();
    LabelPreview->show();
}

void TMainForm::LabelAgainClick() {
    if (labels_ && !lastLabel_.empty()) PrintLabel(lastLabel_);
}

void TMainForm::PrintLabel(const std::string& address) {
    lastLabel_ = address;
    LabelAgain->setEnabled(true);
    try {
        const TLabelContent content = LabelContentFor(labelOptions_->layout, address, "", HostName());
        const QImage picture = LabelImage(PlanLabel(labelOptions_->layout, content),
                                          QString::fromStdString(labelOptions_->layout.font));
        LabelPreview->setPixmap(QPixmap::fromImage(picture.scaled(
            kPreviewWidth - 2, kPreviewHeight - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        LabelState->setText(QString::fromUtf8("인쇄 중"));
        labels_->Submit(content);
    } catch (const std::exception& e) {
        LabelDone({{address, "", "", ""}, false, "", e.what()});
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
    exchange_->Note(r.content.digits, "label-failed", r.error);
}
