#pragma once
// The program's one window: the device's console, the log pane, the toolbar that
// connects, disconnects and runs the MAC exchange, and the status bar.
#include <QMainWindow>

#include "platform/Component.h"

class QAction;
class QLabel;
class QStatusBar;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;

namespace cport {
class TComLed;
class TComPort;
class TComTerminal;
} // namespace cport

class TMainForm : public QMainWindow, public cport::TComponent {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Components of the layout.
    QAction* PortP1 = nullptr;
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

    // Handlers, named after their component and event.
    void FormCreate();
    void FormActivate();
    void PortP1Click();
    void TB_connectClick();
    void TB_DisconnectClick();
    void ComPortAfterOpen(cport::TComponent* sender);
    void ComPortAfterClose(cport::TComponent* sender);
    void FormClose();

    QString PanelText(int panel) const;
    void AddLog(const QString& line);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateLayout();
    void ScheduleActivation();
    void OnFocusWindowChanged(QWindow* window);

    bool inActivation_ = false;
    bool activatedOnce_ = false;
    bool returnNotActivation_ = true;
    bool closed_ = false;
    QWindow* previousFocus_ = nullptr;
};
