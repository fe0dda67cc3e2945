#pragma once
// One slot of the window's grid: its port (chosen from the installed ports, remembered), the
// device's console, RX/TX lamps, the last device's state in large text, its own "MAC입력"
// button and an optional console trigger pattern. The slot (TStationSlot) does the work; the
// panel turns its events into log lines and the state it shows (TSlotState).
#include <QFrame>
#include <functional>
#include <memory>
#include <string>

#include "app/SlotState.h"
#include "station/ConsoleTrigger.h"
#include "station/SlotEvents.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class TStationSlot;
class TAddressSource;
struct TLabelOptions;
struct TDialogue;

namespace cport {
class TComLed;
class TComPort;
class TComTerminal;
} // namespace cport

struct TSlotPanelHost {
    std::function<std::unique_ptr<TAddressSource>(int slot)> source;
    std::function<void(const QString& line)> log; // the window's log, lines as they are
    std::function<void()> changed;                // a state, count or connection changed
    std::string refusal;     // why nothing may be sent at all (every press says it); empty: none
    std::string transcripts; // the folder each exchange's console is kept in; empty: none
    std::shared_ptr<const TDialogue> dialogue; // the stored device dialogue; none: as designed
    std::function<std::string()> station;      // the station's name; none: the slot's own
};

class TSlotPanel : public QFrame, private TSlotFrontEnd {
    Q_OBJECT
public:
    TSlotPanel(int number, TSlotPanelHost host, QWidget* parent);
    ~TSlotPanel() override;

    int Number() const { return number_; }
    QComboBox* PortBox = nullptr;
    QLineEdit* TriggerEdit = nullptr;
    QToolButton* PressButton = nullptr;
    cport::TComTerminal* Console = nullptr;
    cport::TComLed* LedRx = nullptr;
    cport::TComLed* LedTx = nullptr;
    QLabel* StateText = nullptr;
    QLabel* DetailText = nullptr;

    cport::TComPort& Port() { return *port_; }
    TStationSlot& Slot() { return *slot_; }
    const TSlotState& State() const { return state_; }
    const std::shared_ptr<const TDialogue>& Dialogue() const { return host_.dialogue; }
    // The port as chosen: stored port name, or empty.
    std::string PortName() const;
    bool Connected() const;
    // Connected, and neither awaiting an answer nor checking the last device.
    bool Ready() const;

    void Load();
    // Opens the chosen port with the window's stored line settings; failures are logged.
    void Connect();
    void Disconnect();
    void Press();
    void UseLabels(const TLabelOptions& options);
    // A stop signal: why no answer can come any more; a send under way ends at once.
    void SetStopReason(const std::string& why);
    // The window closes: the watch ends, the port closes after its last data, the source is released.
    void Close();
    void SetFullVT100(bool on);

private:
    void Event(const TSlotEvent& event) override;
    void StartTimer(TSlotTimer timer, int ms) override;
    void StopTimer(TSlotTimer timer) override;
    void Log(const std::string& line);
    void Show();
    void ChoosePort(const QString& text);
    void ChooseTrigger();
    void ConsoleLine(const std::string& line);
    void DeviceDone();
    void LampsFollowConnection();

    int number_;
    TSlotPanelHost host_;
    std::unique_ptr<cport::TComPort> port_;
    std::unique_ptr<TStationSlot> slot_;
    TSlotState state_;
    TConsoleTrigger trigger_;
    QTimer* noAnswer_ = nullptr;
    QTimer* check_ = nullptr;
    QTimer* quiet_ = nullptr;
    std::string lastLine_;
    QString shownColour_;
    bool closed_ = false;
};
