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
    ShowPanel("", nullptr);
}

void TWindowCheck::Event(const TSlotEvent& e) {
    switch (e.kind) {
    case TSlotEventKind::CheckStarted: ShowPanel("Checking", nullptr); break;
    case TSlotEventKind::DeviceTaken:
        if (!e.device.empty()) log_("Device: " + e.device);
        break;
    case TSlotEventKind::Checked: Checked(e.check); break;
    default: break;
    }
}

void TWindowCheck::Checked(const TCheckResult& result) {
    const std::string device = result.device.empty() ? "" : " (device " + result.device + ")";
    const std::string reported = result.reported.size() == 12 && result.outcome != TCheckOutcome::Unverified
                                     ? AddressText(result.reported)
                                     : result.reported;
    switch (result.outcome) {
    case TCheckOutcome::Verified:
        log_("Verified: the device reports " + reported + device);
        ShowPanel("Verified", "#20a020");
        break;
    case TCheckOutcome::Mismatch:
        log_("Mismatch: the device reports " + reported + ", it was sent " + AddressText(result.address) +
             device);
        ShowPanel("Mismatch", "#d02020");
        break;
    case TCheckOutcome::Unverified:
        log_("Unverified: " + AddressText(result.address) + ", " + result.why + device);
        ShowPanel("Unverified", "#d02020");
        break;
    }
}

void TWindowCheck::ShowPanel(const QString& text, const char* colour) {
    Panel->setText(text);
    Panel->setStyleSheet(
        colour ? QString("QLabel { background: %1; color: white; font-weight: bold; }").arg(colour)
               : QString());
}
