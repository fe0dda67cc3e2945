#include "app/WindowCheck.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "station/MacFile.h"

TWindowCheck::TWindowCheck(const TDeviceCheck& check, QStatusBar& bar, TLog log,
                           std::function<void()> expired)
    : check_(check), log_(std::move(log)) {
    Panel = new QLabel(&bar);
    Panel->setObjectName("StatusPanel3");
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel->setAlignment(Qt::AlignCenter);
    Panel->setFixedWidth(90);
    Panel->setAutoFillBackground(true);
    Panel->hide();
    bar.addWidget(Panel);
    Timer = new QTimer(this);
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, [expired = std::move(expired)] { expired(); });
}

TWindowCheck::~TWindowCheck() = default;

void TWindowCheck::Configured() {
    Panel->setVisible(check_.Verifies());
    ShowPanel(QString::fromUtf8("검증 대기"), nullptr);
}

void TWindowCheck::Event(const TSlotEvent& e) {
    switch (e.kind) {
    case TSlotEventKind::CheckStarted: ShowPanel(QString::fromUtf8("확인 중"), nullptr); break;
    case TSlotEventKind::DeviceTaken:
        if (!e.device.empty()) log_("장치: " + e.device);
        break;
    case TSlotEventKind::Checked: Checked(e.check); break;
    default: break;
    }
}

std::string CheckResultLine(const TCheckResult& result) {
    const std::string device = result.device.empty() ? "" : " (장치 " + result.device + ")";
    const std::string reported = result.reported.size() == 12 && result.outcome != TCheckOutcome::Unverified
                                     ? AddressText(result.reported)
                                     : result.reported;
    switch (result.outcome) {
    case TCheckOutcome::Verified: return "검증됨: 장치가 보고한 주소 " + reported + device;
    case TCheckOutcome::Mismatch:
        return "불일치: 장치가 보고한 주소 " + reported + ", 보낸 주소 " + AddressText(result.address) +
               device;
    case TCheckOutcome::Unverified:
        // Why it could not be verified is the check's own wording, as mac-station prints it.
        return "미검증: " + AddressText(result.address) + ", " + result.why + device;
    }
    return "";
}

void TWindowCheck::Checked(const TCheckResult& result) {
    log_(CheckResultLine(result));
    switch (result.outcome) {
    case TCheckOutcome::Verified: ShowPanel(QString::fromUtf8("검증됨"), "#20a020"); break;
    case TCheckOutcome::Mismatch: ShowPanel(QString::fromUtf8("불일치"), "#d02020"); break;
    case TCheckOutcome::Unverified: ShowPanel(QString::fromUtf8("미검증"), "#d02020"); break;
    }
}

void TWindowCheck::ShowPanel(const QString& text, const char* colour) {
    // A null colour clears the style sheet, so a neutral text does not keep the last result's
    // green or red.
    Panel->setText(text);
    Panel->setStyleSheet(
        colour ? QString("QLabel { background: %1; color: white; font-weight: bold; }").arg(colour)
               : QString());
}
