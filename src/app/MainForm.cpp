#include "app/MainForm.h"
#include "app/ScanField.h"

#include "app/SlotGrid.h"
#include "app/WindowCheck.h" // the unique_ptr member
#include "station/StationSlot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "controls/ComLed.h"
#include "controls/ComTerminal.h"
#include "controls/ComTerminalOptions.h"
#include "device/PortWatch.h"
#include "label/LabelOptions.h"
#include "label/LabelSpooler.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/SlotSettings.h"
#include "station/StationPort.h"

static void InitAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace {

const char* const kCaption = "DID ezedoza da dedi";

QFont CourierNew(int pixels, bool bold = false) {
    QFont f;
    f.setFamilies({"Courier New", "Liberation Mono", "NanumGothicCoding", "Monospace"});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), cport::TComponent(nullptr) {
    InitAppResources();
    SetName("MainForm");
    CreateLayout();
    FormCreate();
}

TMainForm::~TMainForm() {
    // Labels still on their way end first (within their time), while the record is open.
    if (slot_) slot_->DropLabels();
    FormClose();
    slot_.reset(); // before the parts its events reach
    delete Grid;
    Grid = nullptr;
}

void TMainForm::CreateLayout() {
    // The port first: the clients of the layout bind to it as they are created.
    ComPort = new cport::TComPort(this);
    ComPort->SetName("ComPort");
    ComPort->BeginLoading();
    ComPort->SetPort("COM1");
    ApplyStationPortLayout(*ComPort);

    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(QIcon(":/app-icon.xpm"));
    // Fixed size, caption with system menu, minimise and close; no maximise. Without the
    // close hint window managers offer no way to close the window at all.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(CourierNew(13));
    setPalette(QApplication::palette());
    setBackgroundRole(QPalette::Button);

    QMenu* configure = menuBar()->addMenu(QString::fromUtf8("설정 (&C)"));
    configure->setObjectName("ConfigureC1");
    PortP1 = configure->addAction(QString::fromUtf8("포트 (&P)"));
    PortP1->setObjectName("PortP1");
    connect(PortP1, &QAction::triggered, this, [this] { PortP1Click(); });
    FullVT100V1 = configure->addAction(QString::fromUtf8("VT100 확장 모드 (&V)"));
    FullVT100V1->setObjectName("FullVT100V1");
    FullVT100V1->setCheckable(true);
    connect(FullVT100V1, &QAction::triggered, this, [this](bool checked) { FullVT100V1Click(checked); });

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(56);
    ToolBar1->setIconSize(QSize(32, 32));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->setStyleSheet("QToolBar { border: 1px solid palette(mid); }");
    QFont gulim;
    gulim.setFamilies({QString::fromUtf8("굴림"), "Gulim", "NanumGothic"});
    gulim.setPixelSize(13);
    ToolBar1->setFont(gulim);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    auto makeButton = [this, &gulim](const char* name, const char* icon, const char* caption,
                                     const char* hint) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setIcon(QIcon(icon));
        b->setText(QString::fromUtf8(caption));
        b->setToolTip(QString::fromUtf8(hint));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setFixedSize(61, 52);
        b->setFont(gulim);
        ToolBar1->addWidget(b);
        return b;
    };
    TB_connect = makeButton("TB_connect", ":/tb-connect.xpm", "연결", "시리얼 연결");
    TB_Disconnect = makeButton("TB_Disconnect", ":/tb-disconnect.xpm", "연결끊기", "시리얼 연결끊기");
    auto* separator = new QWidget(ToolBar1);
    separator->setObjectName("ToolButton3");
    separator->setFixedWidth(15);
    ToolBar1->addWidget(separator);
    ToolButton1 = makeButton("ToolButton1", ":/tb-mac.xpm", "MAC입력", "MAC입력");
    connect(TB_connect, &QToolButton::clicked, this, [this] { TB_connectClick(); });
    connect(TB_Disconnect, &QToolButton::clicked, this, [this] { TB_DisconnectClick(); });

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ComTerminal1 = new cport::TComTerminal(central, this);
    ComTerminal1->SetName("ComTerminal1");
    ComTerminal1->setObjectName("ComTerminal1");
    ComTerminal1->setFixedSize(665, 551);
    ComTerminal1->SetColor(cport::clBlack);
    ComTerminal1->SetTermFont(CourierNew(13));
    ComTerminal1->SetFontColor(cport::clWhite);
    ComTerminal1->SetEmulation(cport::teVT100orANSI);
    ComTerminal1->SetScrollBars(cport::ssBoth);
    row->addWidget(ComTerminal1);
    RichEdit1 = new QTextEdit(central);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setFixedSize(270, 551);
    RichEdit1->setFont(CourierNew(13));
    RichEdit1->setReadOnly(true);
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    RichEdit1->setPlainText(""); // one empty line
    row->addWidget(RichEdit1);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(24);
    StatusBar1->setSizeGripEnabled(false);
    // The status bar keeps the system font, as its own control would, so the summary fits.
    StatusBar1->setFont(QApplication::font());
    StatusBar1->setToolTip(QString::fromUtf8("입력될 MAC Address"));
    const int widths[3] = {110, 170, 100};
    const Qt::Alignment aligns[3] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter, Qt::AlignCenter};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusPanels[i]->setAlignment(aligns[i]);
        if (i < 2)
            StatusPanels[i]->setFixedWidth(widths[i]);
        else
            StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusBar1->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
    // The port starts closed, and says so until an open or close changes it.
    StatusPanels[0]->setText(QString::fromUtf8(" 연결 끊김"));
    SizeSummaryPanel();
    LedArea = new QWidget(StatusBar1);
    LedArea->setObjectName("LedArea");
    auto* leds = new QHBoxLayout(LedArea);
    leds->setContentsMargins(0, 0, 4, 0);
    leds->setSpacing(2);
    const struct {
        const char* text;
        cport::TComLed*& lamp;
        cport::TComLedSignal signal;
        cport::TLedKind kind;
    } lamps[] = {{"RX", ComLed_RX, cport::lsRx, cport::lkRedLight},
                 {"TX", ComLed_TX, cport::lsTx, cport::lkGreenLight}};
    for (const auto& [text, lamp, signal, kind] : lamps) {
        lamp = new cport::TComLed(LedArea, this);
        lamp->SetName(std::string("ComLed_") + text);
        lamp->setObjectName(QString("ComLed_") + text);
        lamp->setFixedSize(20, 24);
        lamp->SetLedSignal(signal);
        lamp->SetKind(kind);
        leds->addWidget(lamp);
        auto* label = new QLabel(text, LedArea);
        label->setObjectName(QString("Label_") + text);
        label->setFont(CourierNew(13, true));
        leds->addWidget(label);
    }
    StatusBar1->addPermanentWidget(LedArea);
    setStatusBar(StatusBar1);

    Timer_Serial = new QTimer(this);
    Timer_Serial->setObjectName("Timer_Serial");
    Timer_Serial->setInterval(3000);
    Timer_Serial->setSingleShot(false);

    // The terminal is bound before the packet detector, so every block reaches it first.
    ComTerminal1->SetComPort(ComPort);
    // A stored count that cannot be used is said, and the designed window used.
    cport::TSlotCount stored;
    try {
        stored = cport::StoredSlotCount();
    } catch (const std::exception&) {
        // The port's settings, read from the same store at activation, say what is wrong with it.
    }
    if (!stored.refusal.empty()) {
        AddLog(QString::fromStdString("Error : " + stored.refusal));
        QTimer::singleShot(0, this, [refusal = stored.refusal] {
            cport::ShowException(std::make_exception_ptr(std::runtime_error(refusal)));
        });
    }
    if (stored.count > 1)
        CreateSlotGrid(stored.count);
    else
        CreateMacExchange();
    CreateSlotsMenu();

    // The lamps labelled RX and TX show the port's activity, so they are bound too; after the
    // clients that take the received data, whose links come first.
    ComLed_RX->SetComPort(ComPort);
    ComLed_TX->SetComPort(ComPort);

    // Client area 935 x 633 below the menu bar.
    if (!Grid) setFixedSize(935, 633 + menuBar()->sizeHint().height());
    cport::LoadLayout(*this);

    // The terminal's stored choice; a damaged store keeps the designed terminal (the port's
    // settings, read from the same store at activation, say what is wrong with it).
    try {
        cport::RestoreTerminalOptions(*ComTerminal1, kStationSettingsPath);
    } catch (const std::exception&) {
    }
    FullVT100V1->setChecked(ComTerminal1->FullVT100());
    if (Grid) Grid->SetFullVT100(ComTerminal1->FullVT100());
}

void TMainForm::FormCreate() {
    if (Grid) {
        Grid->Load();
        GridLabels();
        return;
    }
    // A ledger setting that cannot be used is already in the log with its reason; the start's
    // designed errors (settings, port) keep their place, and each press says it again.
    if (slot_->Choice().Refused()) try {
            slot_->Load();
        } catch (const std::exception&) {
        }
    else
        LoadMacFile();
    CreateLabels();
    CreateScanField();
}

QString TMainForm::PanelText(int panel) const {
    return StatusPanels[panel]->text();
}

void TMainForm::AddLog(const QString& line) {
    RichEdit1->append(line);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (activatedOnce_ || closed_) return;
    // Activation is the start only: the first showing, whether or not a window manager ever
    // reports the window active (a bare virtual display never does). Focus coming back from
    // a dialog, a message box or another program is not one: the menu's setup has already
    // reopened the port, and an error box would otherwise show its error forever.
    activateWindow();
    ScheduleActivation();
}

void TMainForm::ScheduleActivation() {
    activatedOnce_ = true;
    // Run outside the event delivery: activation may open dialogs and message boxes.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

namespace {

// "57600,  8-None-1" — the part both summaries share.
std::string LineSummary(cport::TBaudRate rate, cport::TDataBits bits, cport::TParityBits parity,
                        cport::TStopBits stop) {
    return cport::BaudRateText(rate) + ",  " + cport::DataBitsText(bits) + "-" + cport::ParityText(parity) +
           "-" + cport::StopBitsText(stop);
}

std::string LineSummary(const cport::TCustomComPort& port) {
    return LineSummary(port.BaudRate(), port.DataBits(), port.Parity().Bits(), port.StopBits());
}

// The menu's own wording of the flow control, which differs from the stored text.
const char* MenuFlowText(cport::TFlowControl flow) {
    switch (flow) {
    case cport::fcHardware: return "Hardware";
    case cport::fcSoftware: return "Xon /Xoff";
    case cport::fcNone: return "None";
    case cport::fcCustom: return "Custom";
    }
    return "Custom";
}

// Every summary panel 1 can show, in both handlers' wordings of the flow control.
std::vector<std::string> AllSummaries() {
    std::vector<std::string> all;
    for (int rate = cport::brCustom; rate <= cport::br256000; ++rate)
        for (int bits = cport::dbFive; bits <= cport::dbEight; ++bits)
            for (int parity = cport::prNone; parity <= cport::prSpace; ++parity)
                for (int stop = cport::sbOneStopBit; stop <= cport::sbTwoStopBits; ++stop) {
                    const std::string line = LineSummary(cport::TBaudRate(rate), cport::TDataBits(bits),
                                                         cport::TParityBits(parity), cport::TStopBits(stop));
                    for (int flow = cport::fcHardware; flow <= cport::fcCustom; ++flow) {
                        const auto f = cport::TFlowControl(flow);
                        all.push_back(line + ", " + cport::FlowControlText(f));
                        if (MenuFlowText(f) != cport::FlowControlText(f))
                            all.push_back(line + ", " + MenuFlowText(f));
                    }
                }
    return all;
}

} // namespace

// Panel 1 is as wide as designed, or wider when the font the machine resolved needs it, so
// that every summary shows whole (a cut rate could read as another valid rate).
void TMainForm::SizeSummaryPanel() {
    QLabel* panel = StatusPanels[1];
    const QFontMetrics metrics(panel->font());
    QString widest;
    int widestWidth = -1;
    for (const std::string& summary : AllSummaries()) {
        const QString text = QString::fromStdString(summary);
        const int width = metrics.horizontalAdvance(text);
        if (width > widestWidth) {
            widestWidth = width;
            widest = text;
        }
    }
    const QString shown = panel->text();
    panel->setText(widest);
    const int needed = panel->sizeHint().width() + metrics.horizontalAdvance(QLatin1Char(' '));
    panel->setText(shown);
    panel->setFixedWidth(std::max(170, needed));
}

// "Failed to load settings" alone does not say what to fix: a damaged settings file is
// named with its line and the reason.
void TMainForm::RestorePortSettings() {
    try {
        ComPort->RestoreSettings(cport::ssRegistry, kStationSettingsPath);
    } catch (const cport::EComPort& e) {
        const std::string problem = cport::RegistryFileProblem(cport::HKEY_LOCAL_MACHINE);
        if (e.ComErrorCode() != cport::CError_LoadFailed || problem.empty()) throw;
        throw std::runtime_error(std::string(e.what()) + " (" + problem + ")");
    }
}

// An empty port name would open "/dev/" and report a meaningless system error.
void TMainForm::OpenPort() {
    if (ComPort->Port().empty()) {
        const char* const text = "No port was chosen";
        AddLog(text);
        throw std::runtime_error(text);
    }
    ComPort->SetConnected(true);
}

void TMainForm::GridActivate(bool reopen) {
    cport::Guarded([this] {
        RestorePortSettings();
        StatusPanels[1]->setText(QString::fromStdString(
            LineSummary(*ComPort) + ", " + cport::FlowControlText(ComPort->FlowControl().FlowControl())));
    });
    Grid->ConnectAll(reopen);
    GridChanged();
}

void TMainForm::FormActivate() {
    if (inActivation_ || closed_) return;
    inActivation_ = true;
    if (Grid) {
        GridActivate(true);
        inActivation_ = false;
        return;
    }
    cport::Guarded([this] {
        ClosePort();
        RestorePortSettings();
        if (ComPort->Port().empty()) {
            ComPort->RunSetupDialog();
            ComPort->SaveSettings(cport::ssRegistry, kStationSettingsPath);
        }
        const std::string summary =
            LineSummary(*ComPort) + ", " + cport::FlowControlText(ComPort->FlowControl().FlowControl());
        StatusPanels[1]->setText(QString::fromStdString(summary));
        OpenPort();
    });
    inActivation_ = false;
    ScanFocus(); // a scanner types into the window that is active
}

void TMainForm::PortP1Click() {
    // Windows this handler opens give activation back when they close; that return is
    // an activation like any other and reloads the stored settings.
    if (Grid) {
        // The line settings every slot shares; each slot keeps its own port.
        if (cport::Guarded([this] {
                RestorePortSettings();
                ComPort->RunSetupDialog();
                ComPort->SaveSettings(cport::ssRegistry, kStationSettingsPath);
            }))
            GridActivate(true);
        return;
    }
    StopPortWatch(); // the operator chooses the port anew
    cport::Guarded([this] {
        ClosePort();
        RestorePortSettings();
        // What is stored now is in force until the device takes a new choice.
        cport::TComPort inForce;
        inForce.SetName(ComPort->Name());
        inForce.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        ComPort->RunSetupDialog();
        ComPort->SaveSettings(cport::ssRegistry, kStationSettingsPath);
        const std::string summary =
            LineSummary(*ComPort) + ", " + MenuFlowText(ComPort->FlowControl().FlowControl());
        try {
            OpenPort();
        } catch (const cport::EComPort& e) {
            const int code = e.ComErrorCode();
            if (code != cport::CError_SetStateFailed && code != cport::CError_TimeoutsFailed &&
                code != cport::CError_SetupComFailed)
                throw;
            // The device refused a setting: the choice is not stored as if it were in force, and the
            // line goes on with what was.
            inForce.SaveSettings(cport::ssRegistry, kStationSettingsPath);
            ComPort->RestoreSettings(cport::ssRegistry, kStationSettingsPath);
            AddLog(QString::fromStdString("Error : the device refused the new line settings (" + summary +
                                          "): " + e.what() + "; the previous ones stay"));
            cport::Guarded([this] {
                OpenPort();
                StatusPanels[1]->setText(QString::fromStdString(
                    LineSummary(*ComPort) + ", " + MenuFlowText(ComPort->FlowControl().FlowControl())));
            });
            throw;
        }
        StatusPanels[1]->setText(QString::fromStdString(summary));
    });
}

void TMainForm::FullVT100V1Click(bool checked) {
    ComTerminal1->SetFullVT100(checked);
    if (Grid) Grid->SetFullVT100(checked);
    cport::Guarded([this] { cport::SaveTerminalOptions(*ComTerminal1, kStationSettingsPath); });
}

void TMainForm::TB_connectClick() {
    if (Grid) {
        GridActivate(false); // a slot at work goes on
        return;
    }
    cport::Guarded([this] {
        ClosePort();
        RestorePortSettings();
        OpenPort();
    });
}

void TMainForm::TB_DisconnectClick() {
    if (Grid) {
        Grid->DisconnectAll();
        return;
    }
    StopPortWatch();
    cport::Guarded([this] { ClosePort(); });
}

void TMainForm::ClosePort() {
    if (Grid) return; // the designed port is never opened beside the slots
    slot_->Close();
}

void TMainForm::ComPortAfterOpen(cport::TComponent*) {
    StatusPanels[0]->setText(QString::fromUtf8(" 연결"));
    TB_connect->setEnabled(false);
    TB_Disconnect->setEnabled(true);
}

void TMainForm::ComPortAfterClose(cport::TComponent*) {
    StatusPanels[0]->setText(QString::fromUtf8(" 연결 끊김"));
    TB_connect->setEnabled(true);
    TB_Disconnect->setEnabled(false);
    LampsFollowConnection();
}

// A lamp keeps its activity state across a close (an activity that was under way when the
// device vanished never ends); the window's lamps follow the connection and go dark. Bound
// afresh to the closed port, a lamp starts dark.
void TMainForm::LampsFollowConnection() {
    for (cport::TComLed* lamp : {ComLed_RX, ComLed_TX}) {
        lamp->SetComPort(nullptr);
        lamp->SetComPort(ComPort);
    }
}

void TMainForm::FormClose() {
    if (closed_) return;
    closed_ = true;
    if (Grid) {
        Grid->Close();
        return;
    }
    StopPortWatch();
    cport::Guarded([this] { ClosePort(); });
    ReleaseMacFile();
}
