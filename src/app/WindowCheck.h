#pragma once
// The window's side of the device check: a log line per device beside the designed lines,
// and a fourth status-bar panel that shows the last device's result, green or red. Without
// stored settings the panel stays hidden and nothing is checked. Its texts are the window's
// own and speak Korean, as the designed ones do. The check itself is the
// slot's (TStationSlot); this turns its events into texts and runs its timer.
#include <QObject>
#include <functional>
#include <string>

#include "station/DeviceCheck.h"
#include "station/SlotEvents.h"

class QLabel;
class QStatusBar;
class QTimer;

// The log line of a check's result ("검증됨: ..."), the window's and its slot panels'.
std::string CheckResultLine(const TCheckResult& result);

class TWindowCheck : public QObject {
    Q_OBJECT
public:
    using TLog = std::function<void(const std::string& line)>;
    // The panel goes at the end of the bar; `expired` runs when the check's time is up.
    TWindowCheck(const TDeviceCheck& check, QStatusBar& bar, TLog log, std::function<void()> expired);
    ~TWindowCheck() override;

    // The slot took new settings: the panel shows with verification.
    void Configured();
    const TDeviceCheck& Check() const { return check_; }
    QLabel* Panel = nullptr;
    QTimer* Timer = nullptr;

    // CheckStarted, DeviceTaken and Checked of the slot.
    void Event(const TSlotEvent& event);

private:
    void Checked(const TCheckResult& result);
    void ShowPanel(const QString& text, const char* colour);

    const TDeviceCheck& check_;
    TLog log_;
};
