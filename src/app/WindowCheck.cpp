/*
 * Passes what the port receives to the device check and shows the outcome in the log and the
 * status bar. Received bytes are cut into lines for check_, which calls back into this class for
 * its timer and its result. Sent starts a check, and Checked reports how it ended.
 */
#include "app/WindowCheck.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "port/ComPort.h"
#include "station/MacFile.h"

// check_ takes this object as its host while timer_ is still null. The timer is created before the
// link is attached, so no received data can need it too early.
TWindowCheck::TWindowCheck(cport::TCustomComPort& port, QStatusBar& bar, TLog log, TSettle settle)
    : port_(port), log_(std::move(log)), settle_(std::move(settle)), check_(*this) {
    Panel = new QLabel(&bar);
    Panel->setObjectName("StatusPanel3");
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel->setAlignment(Qt::AlignCenter);
    Panel->setFixedWidth(90);
    Panel->setAutoFillBackground(true);
    Panel->hide();
    bar.addWidget(Panel);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { check_.Expire(); });
    // After the terminal and the packet detector: a block is checked once the exchange has
    // dealt with it.
    link_.OnLinkRxData = [this](cport::TComponent*, const char* buffer, int count) {
        // With neither verification nor identification wanted, the data is dropped before it can
        // pile up as a partial line.
        if (!check_.Verifies() && !check_.Identifies()) return;
        lines_.Feed(std::string(buffer, size_t(count)),
                    [this](const std::string& line) { check_.Line(line); });
    };
    port_.AttachLink(&link_);
}

TWindowCheck::~TWindowCheck() {
    // The link's callback uses members of this object, so it is detached before they go.
    port_.DetachLink(&link_);
}

void TWindowCheck::Configure(const TCheckSettings& settings) {
    // Comes first because it may throw: the panel and the partial line then stay as they were.
    check_.Configure(settings);
    lines_.Clear();
    Panel->setVisible(check_.Verifies());
    ShowPanel("", nullptr);
}

std::string TWindowCheck::Sent(const std::string& address, const TExchangePlace& place, size_t sent,
                               size_t total) {
    // While a check runs, the device is logged later with the result; otherwise an identity found
    // here is logged now.
    const std::string device = check_.Begin(address, place, sent, total);
    if (check_.Running())
        ShowPanel("Checking", nullptr);
    else if (!device.empty())
        log_("Device: " + device);
    return device;
}

void TWindowCheck::GiveUp(const std::string& why) {
    check_.GiveUp(why);
}

void TWindowCheck::StartCheckTimer(int ms) {
    timer_->start(ms);
}

void TWindowCheck::StopCheckTimer() {
    timer_->stop();
}

void TWindowCheck::Checked(const TCheckResult& result) {
    // The owner handles the result before the log line and the panel change.
    settle_(result);
    const std::string device = result.device.empty() ? "" : " (device " + result.device + ")";
    // Only a 12-character report is formatted as an address; other lengths are shown as received.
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
    // A null colour clears the style sheet, so a neutral text does not keep the last result's
    // green or red.
    Panel->setText(text);
    Panel->setStyleSheet(
        colour ? QString("QLabel { background: %1; color: white; font-weight: bold; }").arg(colour)
               : QString());
}
