#pragma once
// The window's side of the device check (TDeviceCheck): the port's received data as
// console lines, the check's timer, a log line per device beside the designed lines, and
// a fourth status-bar panel that shows the last device's result, green or red. Without
// stored settings the panel stays hidden and nothing is checked.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "port/ComLink.h"
#include "station/ConsoleLines.h"
#include "station/DeviceCheck.h"

class QLabel;
class QStatusBar;
class QTimer;

namespace cport {
class TCustomComPort;
}

class TWindowCheck : public QObject, private TDeviceCheckHost {
    Q_OBJECT
public:
    using TLog = std::function<void(const std::string& line)>;
    using TSettle = std::function<void(const TCheckResult& result)>;
    // Reads the port's received data from now on; the panel goes at the end of the bar.
    TWindowCheck(cport::TCustomComPort& port, QStatusBar& bar, TLog log, TSettle settle);
    ~TWindowCheck() override;

    // Raises std::invalid_argument and keeps the old settings when they cannot be used.
    void Configure(const TCheckSettings& settings);
    TDeviceCheck& Check() { return check_; }
    QLabel* Panel = nullptr;

    // The data of `address` went out whole. Returns the identity taken for the device when
    // no verification follows (the verified result carries it otherwise).
    std::string Sent(const std::string& address, const TExchangePlace& place, size_t sent, size_t total);
    // A check that runs ends unverified.
    void GiveUp(const std::string& why);

private:
    void StartCheckTimer(int ms) override;
    void StopCheckTimer() override;
    void Checked(const TCheckResult& result) override;
    void ShowPanel(const QString& text, const char* colour);

    cport::TCustomComPort& port_;
    TLog log_;
    TSettle settle_;
    cport::TComLink link_;
    TConsoleLines lines_;
    TDeviceCheck check_;
    QTimer* timer_ = nullptr;
};
