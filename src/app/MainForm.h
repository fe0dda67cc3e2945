#pragma once
// The program's one window: the device's console, the log pane, the toolbar that
// connects, disconnects and runs the MAC exchange, and the status bar.
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <string>

#include "platform/Component.h"
#include "station/Exchange.h"
#include "station/SlotEvents.h"

class QAction;
class QLabel;
class QStatusBar;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class TWindowCheck;
class TScanField;
class TStationSlot;
class TSlotGrid;

class QMenu;
class TLabelSpooler;
struct TLabelContent;
struct TLabelOptions;
struct TLabelResult;

namespace cport {
class TComLed;
class TComPort;
class TComDataPacket;
class TComTerminal;
} // namespace cport

class TMainForm : public QMainWindow, public cport::TComponent, private TSlotFrontEnd {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Components of the layout.
    QAction* PortP1 = nullptr;
    QAction* FullVT100V1 = nullptr; // beyond the design: the terminal's fuller VT100, remembered
    QToolBar* ToolBar1 = nullptr;
    QToolButton* TB_connect = nullptr;
    QToolButton* TB_Disconnect = nullptr;
    QToolButton* ToolButton1 = nullptr;
    cport::TComTerminal* ComTerminal1 = nullptr;
    QTextEdit* RichEdit1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QWidget* LedArea = nullptr;
    cport::TComLed* ComLed_RX = nullptr;
    cport::TComLed* ComLed_TX = nullptr;
    QTimer* Timer_Serial = nullptr;
    cport::TComPort* ComPort = nullptr;
    cport::TComDataPacket* ComDataPacket1 = nullptr;

    // Handlers, named after their component and event.
    void FormCreate();
    void FormActivate();
    void PortP1Click();
    void FullVT100V1Click(bool checked);
    void TB_connectClick();
    void TB_DisconnectClick();
    void ComPortAfterOpen(cport::TComponent* sender);
    void ComPortAfterClose(cport::TComponent* sender);
    void FormClose();
    // The MAC exchange (MainFormMac.cpp).
    void ToolButton1Click();
    void ComDataPacket1Packet(cport::TComponent* sender, const std::string& str);
    void Timer_SerialTimer();
    TExchange& Exchange();
    TStationSlot& Slot() { return *slot_; }
    // A stop signal: every event loop ends, and the window's owner closes it (RunMainWindow).
    void StopBySignal(const std::string& name);
    // The device check's menu entry "검증 (&K)" and its dialog (MainFormMac.cpp).
    QAction* CheckV1 = nullptr;
    void CheckV1Click();
    TWindowCheck& DeviceCheck() { return *check_; }
    // The scan field (MainFormScan.cpp, ScanField.h); off by default.
    TScanField* ScanField() const { return scan_.get(); }
    // Retries of a no-answer: "재시도 (&R)" under "설정 (&C)" (MainFormRetries.cpp).
    QMenu* RetriesR1 = nullptr;
    void RetriesClick(int retries);
    // Addresses per board: "보드당 주소 (&A)" under "설정 (&C)" (MainFormAddresses.cpp).
    QMenu* AddressesA1 = nullptr;
    void AddressesClick(int addresses);

    // Several slots (MainFormSlots.cpp): the count in "설정 (&C)", and with 2 to 8 the grid
    // of slot panels in place of the console (none with one: the designed window).
    QMenu* SlotsMenu = nullptr;
    TSlotGrid* Grid = nullptr;

    QString PanelText(int panel) const;
    void AddLog(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateLayout();
    void ScheduleActivation();
    void CreateMacExchange();
    void CreateScanField();
    // With the field on, a press is the scan's: true when it took this one.
    bool ScanTakesPress();
    void ScanPress(const std::string& serial);
    void ScanFocus();
    std::unique_ptr<TScanField> scan_;
    bool scanPress_ = false; // the press is the scan's, with its serial
    void CreateRetryMenu();
    void CreateAddressesMenu();
    static int AddressesPerBoard();
    std::string UsableTranscriptFolder();
    void LoadMacFile();
    void ReleaseMacFile();
    void SizeSummaryPanel();
    void RestorePortSettings();
    void OpenPort();
    void ClosePort();
    void LampsFollowConnection();
    void CreateSlotsMenu();
    void CreateSlotGrid(int count);
    void GridActivate(bool reopen);
    void GridChanged();
    void GridLabels();

    bool inActivation_ = false;
    bool activatedOnce_ = false;
    bool closed_ = false;
    // The slot's events turned into the window's texts and panels (MainFormMac.cpp).
    void Event(const TSlotEvent& event) override;
    void StartTimer(TSlotTimer timer, int ms) override;
    void StopTimer(TSlotTimer timer) override;
    void Log(const std::string& line);
    void ShowAddress(const std::string& text);
    void ShowError(const std::string& message);
    std::unique_ptr<TStationSlot> slot_;
    // The stored device dialogue: in use, or why it cannot be (then nothing is sent).
    bool dialogue_ = false;
    std::string dialogueRefusal_;
    std::string stoppedBy_; // the signal that ends the program, for the record
    std::unique_ptr<TWindowCheck> check_;
    // While configuration data is on its way, log lines and the address wait briefly, so
    // that layout and repaints do not compete with the device's side of the exchange.
    void HoldDisplay();
    void FlushHeldDisplay();
    bool holdDisplay_ = false;
    QStringList heldLog_;
    QString heldAddress_;
    bool addressHeld_ = false;
    // Hot-plug (MainFormReconnect.cpp): the slot watches for a port whose device went away
    // and opens it again, unless the operator disconnects meanwhile; these say so.
    void PortLost();
    void PortBack();
    void ReconnectFailed(const std::string& why, bool repeated);
    void StopPortWatch();

public:
    // Labels (MainFormLabel.cpp): the settings' dialog from "설정 (&C)"; with label settings
    // stored, one label for each device sent, the last one shown small at the toolbar's free
    // end, printed again from the menu once the record still shows it in a device.
    QAction* LabelSetupL1 = nullptr;
    QMenu* LabelMenu = nullptr;
    QAction* LabelAgain = nullptr;
    QLabel* LabelPreview = nullptr;
    QLabel* LabelState = nullptr;
    void LabelSetupL1Click();
    void LabelAgainClick();

private:
    void CreateLabels();
    void UseLabels(const TLabelOptions& options);
    // A label on its way: shown small, and the one "다시 인쇄" prints again.
    void LabelSubmitted(const TLabelContent& content);
    void LabelDone(const TLabelResult& result);
    std::unique_ptr<TLabelOptions> labelOptions_;
    std::string lastLabel_;
};
