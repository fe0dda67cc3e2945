/*
 * Joins one serial port, one station slot and the widgets that show them. A press goes from the
 * button, the shortcut or a matching console line to Press and on to the slot; what happens comes
 * back through Event, which logs it, feeds it to state_ and has Show redraw what changed. The slot
 * has its timers started and stopped here, and their timeouts are handed back to it. The slot, the
 * terminal and the lamps all use port_, so they must let go of it before it is destroyed. Once
 * Close has run, Connect and Press do nothing.
 */
#include "app/SlotPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <regex>
#include <vector>

#include "app/WindowCheck.h"
#include "controls/ComLed.h"
#include "controls/ComTerminal.h"
#include "label/LabelOptions.h"
#include "label/qt/LabelOutputs.h"
#include "platform/ErrorDisplay.h"
#include "port/ComPort.h"
#include "port/PortDiscovery.h"
#include "port/ProgramSettings.h"
#include "port/SlotSettings.h"
#include "station/CheckSettings.h"
#include "station/MacFile.h"
#include "station/StationName.h"
#include "station/StationSlot.h"

namespace {

QFont PanelFont(int points, bool bold) {
    QFont f;
    f.setFamilies({"Liberation Sans", "NanumGothic", "Sans Serif"});
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QFont ConsoleFont() {
    QFont f;
    f.setFamilies({"Courier New", "Liberation Mono", "NanumGothicCoding", "Monospace"});
    f.setPixelSize(9);
    return f;
}

} // namespace

// The widgets and timers are made before the slot, because the slot reports to this panel and its
// events reach for them. The stored port is only selected here; opening it is left to Connect.
TSlotPanel::TSlotPanel(int number, TSlotPanelHost host, QWidget* parent)
    : QFrame(parent), number_(number), host_(std::move(host)) {
    setObjectName(QString("SlotPanel%1").arg(number));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    port_ = std::make_unique<cport::TComPort>();
    port_->SetName(cport::kPortKey);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(3);
    auto* title = new QLabel(QString("%1").arg(number), this);
    title->setObjectName("SlotNumber");
    title->setFont(PanelFont(12, true));
    top->addWidget(title);
    PortBox = new QComboBox(this);
    PortBox->setObjectName("PortBox");
    PortBox->setEditable(true);                          // a pty or a /dev/serial/by-id name is typed in
    PortBox->setInsertPolicy(QComboBox::InsertAtBottom); // a name typed in is chosen with Enter
    PortBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    PortBox->setMinimumContentsLength(8);
    top->addWidget(PortBox, 1);
    const struct {
        const char* text;
        cport::TComLed*& lamp;
        cport::TComLedSignal signal;
        cport::TLedKind kind;
    } lamps[] = {{"RX", LedRx, cport::lsRx, cport::lkRedLight},
                 {"TX", LedTx, cport::lsTx, cport::lkGreenLight}};
    // The lamp field is a reference to LedRx or LedTx, so the assignment in the loop sets the
    // panel's own member.
    for (const auto& [text, lamp, signal, kind] : lamps) {
        lamp = new cport::TComLed(this);
        lamp->setObjectName(QString("Led") + text);
        lamp->setFixedSize(16, 20);
        lamp->SetLedSignal(signal);
        lamp->SetKind(kind);
        lamp->setToolTip(text);
        top->addWidget(lamp);
    }
    PressButton = new QToolButton(this);
    PressButton->setObjectName("PressButton");
    PressButton->setText(QString::fromUtf8("MAC입력"));
    PressButton->setToolTip(QString::fromUtf8("MAC입력 (Ctrl+%1)").arg(number));
    top->addWidget(PressButton);
    column->addLayout(top);

    TriggerEdit = new QLineEdit(this);
    TriggerEdit->setObjectName("TriggerEdit");
    TriggerEdit->setPlaceholderText("console trigger (regex)");
    TriggerEdit->setClearButtonEnabled(true);
    column->addWidget(TriggerEdit);

    StateText = new QLabel(this);
    StateText->setObjectName("StateText");
    StateText->setFont(PanelFont(24, true));
    StateText->setAlignment(Qt::AlignCenter);
    StateText->setAutoFillBackground(true);
    column->addWidget(StateText);
    DetailText = new QLabel(this);
    DetailText->setObjectName("DetailText");
    DetailText->setFont(PanelFont(13, true));
    DetailText->setAlignment(Qt::AlignCenter);
    DetailText->setWordWrap(true);
    // Room for two lines from the start, so that a detail growing from one line to two does not
    // push the console down.
    DetailText->setMinimumHeight(2 * QFontMetrics(DetailText->font()).lineSpacing() + 4);
    column->addWidget(DetailText);

    Console = new cport::TComTerminal(this);
    Console->setObjectName("Console");
    Console->SetColor(cport::clBlack);
    Console->SetTermFont(ConsoleFont());
    Console->SetFontColor(cport::clWhite);
    Console->SetEmulation(cport::teVT100orANSI);
    Console->SetScrollBars(cport::ssBoth);
    Console->setMinimumSize(60, 40);
    column->addWidget(Console, 1);

    // noAnswer_ and check_ are run by the slot through StartTimer and StopTimer; quiet_ serves the
    // console trigger alone and is started from Event and DeviceDone.
    noAnswer_ = new QTimer(this);
    noAnswer_->setSingleShot(true);
    check_ = new QTimer(this);
    check_->setSingleShot(true);
    quiet_ = new QTimer(this);
    quiet_->setSingleShot(true);
    connect(noAnswer_, &QTimer::timeout, this, [this] { slot_->TimerFired(TSlotTimer::NoAnswer); });
    connect(check_, &QTimer::timeout, this, [this] { slot_->TimerFired(TSlotTimer::Check); });
    connect(quiet_, &QTimer::timeout, this, [this] { trigger_.Quiet(); });
    connect(PressButton, &QToolButton::clicked, this, [this] { Press(); });
    // activated is sent for a user's choice and not for setCurrentIndex, so selecting the stored
    // port below neither stores it again nor connects.
    connect(PortBox, &QComboBox::activated, this, [this](int) { ChoosePort(PortBox->currentText()); });
    // A long /dev/serial/by-id name shows whole on the pointer.
    connect(PortBox, &QComboBox::currentTextChanged, PortBox,
            [this](const QString& text) { PortBox->setToolTip(text); });
    connect(TriggerEdit, &QLineEdit::editingFinished, this, [this] { ChooseTrigger(); });

    // The ports the machine has, and the one remembered, which may be none of them.
    std::vector<std::string> ports;
    std::string stored, pattern;
    // The reads run in order: if the listing of the ports fails, both strings stay empty.
    cport::Guarded([&] {
        cport::ListInstalledPorts(ports);
        stored = cport::StoredSlotPort(number);
        pattern = cport::StoredSlotTrigger(number);
    });
    for (const std::string& p : ports)
        PortBox->addItem(QString::fromStdString(p));
    // A remembered port that is not installed now is added to the list, so that the search below
    // finds it.
    if (!stored.empty() && PortBox->findText(QString::fromStdString(stored)) < 0)
        PortBox->addItem(QString::fromStdString(stored));
    // Qt selects the first item added to an empty box by itself; with nothing stored, -1 takes
    // that back, so that no port is opened that nobody chose.
    PortBox->setCurrentIndex(stored.empty() ? -1 : PortBox->findText(QString::fromStdString(stored)));
    TriggerEdit->setText(QString::fromStdString(pattern));

    // The terminal first, so each block reaches it before the slot's detector; the lamps last.
    Console->SetComPort(port_.get());
    TSlotSetup setup;
    setup.place.folder = ProgramFolder();
    // The grid's station name wins when it is given, so that slots sharing a ledger go by one
    // name.
    setup.station = host_.station ? host_.station : StoredStationName;
    setup.portHint = stored;
    setup.consoleLines = true;
    setup.drainMs = 1000;
    setup.transcripts = host_.transcripts;
    setup.dialogue = host_.dialogue;
    // Asks the host at the time of the call, because the shared source may not exist yet while the
    // panel is built.
    setup.source = [this] { return host_.source(number_); };
    slot_ = std::make_unique<TStationSlot>(*port_, static_cast<TSlotFrontEnd&>(*this), setup);
    LedRx->SetComPort(port_.get());
    LedTx->SetComPort(port_.get());
    // Settings that cannot be used, here or for the trigger below, cost a log line and not the
    // panel: the port can still be opened.
    try {
        slot_->ConfigureCheck(LoadCheckSettings());
    } catch (const std::exception& e) {
        Log(std::string("Error : the verification settings cannot be used: ") + e.what());
    }
    try {
        trigger_.SetPattern(pattern);
    } catch (const std::exception& e) {
        Log("Error : the console trigger \"" + pattern + "\" is not a pattern: " + e.what());
    }
    // A new button is enabled while the port is still closed, so this first call finds a
    // difference and greys the panel.
    Show();
}

// The slot goes while the panel it reports to is still whole. The lamps and the console are child
// widgets, deleted only after port_ has gone with the members, so they are unbound from it here.
TSlotPanel::~TSlotPanel() {
    Close();
    slot_->DropLabels();
    slot_.reset();
    for (cport::TComLed* lamp : {LedRx, LedTx})
        lamp->SetComPort(nullptr);
    Console->SetComPort(nullptr);
}

// Reads the box as it stands, so Connect also takes a name typed but not yet confirmed with Enter;
// only ChoosePort stores one.
std::string TSlotPanel::PortName() const {
    return PortBox->currentText().trimmed().toStdString();
}

bool TSlotPanel::Connected() const {
    return port_->Connected();
}

// A refusal of the host makes the panel never ready, which holds back the window's common button
// and the console trigger; the panel's own Press still runs and says why.
bool TSlotPanel::Ready() const {
    return Connected() && !slot_->Busy() && host_.refusal.empty();
}

void TSlotPanel::Load() {
    if (const std::string line = slot_->ChooseSource(); !line.empty()) Log(line);
    try {
        slot_->Load();
    } catch (const std::exception&) {
        // The exchange said why in its own lines; every press says it again.
    }
}

// The old port is closed before the new name is looked at, so an empty or refused name leaves the
// slot without an open port.
void TSlotPanel::Connect() {
    if (closed_) return;
    slot_->StopWatch();
    try {
        slot_->Close();
        const std::string name = PortName();
        if (name.empty()) {
            Log("No port was chosen");
            return;
        }
        TPortOverrides overrides;
        overrides.port = name;
        // RestorePort tells of a refusal by the text it returns, Open by an exception; both end as
        // a log line.
        if (const std::string refused = slot_->RestorePort(overrides); !refused.empty()) {
            Log("Error : " + refused);
            return;
        }
        slot_->Open();
    } catch (const std::exception& e) {
        Log("Error : the port " + PortName() + " cannot be opened: " + e.what());
    }
    Show();
}

void TSlotPanel::Disconnect() {
    // With the watch ended, a later press says that the port is not open rather than that it is
    // unplugged.
    slot_->StopWatch();
    try {
        slot_->Close();
    } catch (const std::exception& e) {
        Log(std::string("Error : ") + e.what());
    }
    Show();
}

// A press ends in one of three ways: refused by the host, refused because the port is closed, or
// passed to the slot. Each refusal goes to the log and to state_, so that the panel's large text
// shows it too.
void TSlotPanel::Press() {
    if (closed_) return;
    // Comes before the tests below, so a check under way is given up even when this press then
    // sends nothing.
    slot_->GiveUpCheck("MAC입력 was pressed again before the device reported");
    if (!host_.refusal.empty()) {
        Log("Error : Nothing sent. " + host_.refusal);
        state_.Refused(host_.refusal);
    } else if (!Connected()) {
        // Nothing is reserved and nothing kept for later: the device may be gone by the time the port is
        // back.
        const std::string why = slot_->Watching() ? "The port " + port_->Port() +
                                                        " is away (unplugged); press again once it is back"
                                                  : std::string("The port is not open: connect it with 연결");
        Log("Error : Nothing sent. " + why);
        state_.Refused(why);
    } else {
        // Set before the slot is called, because events raised during its Press must find the
        // state already moved on to the new device.
        state_.Pressed();
        try {
            slot_->Press();
        } catch (const std::exception& e) {
            Log(std::string("Error : ") + e.what());
            // The exception becomes an event for state_ alone: going through Event would run the
            // logging and the trigger's handling as well.
            TSlotEvent failed{};
            failed.kind = TSlotEventKind::ErrorShown;
            failed.text = e.what();
            state_.Event(failed);
        }
    }
    Show();
}

void TSlotPanel::UseLabels(const TLabelOptions& options) {
    try {
        slot_->UseLabels(MakeLabelOutput(options), options.timeoutMs, options.layout);
    } catch (const std::exception& e) {
        Log(std::string("Error : no labels are printed: ") + e.what());
    }
}

void TSlotPanel::SetStopReason(const std::string& why) {
    // The reason is set first, so that it is in place when the send breaks off.
    slot_->SetStopReason(why);
    slot_->StopSend(); // a device that stopped reading would hold the close; the record says short
}

// Runs once: the destructor calls it again after the window has, and closed_ makes that second
// call return. The flag is set before the port closes, so no press or connect can start meanwhile.
void TSlotPanel::Close() {
    if (closed_) return;
    closed_ = true;
    slot_->StopWatch();
    try {
        slot_->Close();
    } catch (const std::exception&) {
        // The window is closing: the port goes whatever it says.
    }
    // Stands outside the try, so the source is released even if the close failed, and after it, so
    // that data arriving during the close is still taken first.
    slot_->Release("the window closed before the device reported");
}

void TSlotPanel::SetFullVT100(bool on) {
    Console->SetFullVT100(on);
}

// A timer other than NoAnswer runs on check_. Starting one that runs already begins its time anew.
void TSlotPanel::StartTimer(TSlotTimer timer, int ms) {
    (timer == TSlotTimer::NoAnswer ? noAnswer_ : check_)->start(ms);
}

void TSlotPanel::StopTimer(TSlotTimer timer) {
    (timer == TSlotTimer::NoAnswer ? noAnswer_ : check_)->stop();
}

// Works in a fixed order: the log line, then state_, then the lamps and the trigger, and the
// display last, so that Show sees the finished state.
void TSlotPanel::Event(const TSlotEvent& e) {
    switch (e.kind) {
    case TSlotEventKind::PortLost:
        Log("Serial port lost: " + port_->Port() + "; waiting for it to come back");
        break;
    case TSlotEventKind::PortBack: Log("Serial port back: " + port_->Port() + ", reconnected"); break;
    case TSlotEventKind::PortNotUsable: Log("Serial port not usable: " + e.text); break;
    case TSlotEventKind::ReconnectFailed:
        if (!e.repeated) Log("Reconnecting failed, trying again: " + e.text); // the same refusal once
        break;
    case TSlotEventKind::SourceChosen:
    case TSlotEventKind::ExchangeLog: Log(e.text); break;
    // The text is searched for in the last line logged: after "Error : no answer" an event with
    // the text "no answer" adds nothing. An empty text is found in any line, so it logs nothing
    // either.
    case TSlotEventKind::ErrorShown:
        // Mostly the exchange's last line said it already; the window's box would only repeat it.
        if (lastLine_.find(e.text) == std::string::npos) Log("Error : " + e.text);
        break;
    case TSlotEventKind::ConfigSent: Log("MAC address sent: " + AddressText(e.address)); break;
    case TSlotEventKind::DeviceTaken:
        if (!e.device.empty()) Log("장치: " + e.device);
        break;
    case TSlotEventKind::Checked: Log(CheckResultLine(e.check)); break;
    case TSlotEventKind::LabelDone:
        if (e.label.printed)
            Log("Label " + AddressText(e.label.content.digits) + " : " + e.label.where);
        else
            Log("Error : label " + AddressText(e.label.content.digits) + " not printed: " + e.label.error);
        break;
    case TSlotEventKind::ConsoleData:
        // Each start replaces the time still running, so as long as data keeps coming and the
        // trigger asks for the timer, Quiet is put off; a negative result leaves the timer alone.
        if (const int ms = trigger_.Data(slot_->Check().Settings().quietMs); ms >= 0) quiet_->start(ms);
        break;
    case TSlotEventKind::ConsoleLine: ConsoleLine(e.text); break;
    case TSlotEventKind::Warning: Log("Warning : " + e.text); break;
    default: break;
    }
    // The console's bytes and lines change nothing shown: a flood costs no restyling.
    if (e.kind == TSlotEventKind::ConsoleData || e.kind == TSlotEventKind::ConsoleLine) return;
    // The result says whether this event finished a device; only then does the trigger hear of it
    // through DeviceDone.
    const bool done = state_.Event(e);
    if (e.kind == TSlotEventKind::PortClosed || e.kind == TSlotEventKind::PortLost) LampsFollowConnection();
    if (done) DeviceDone();
    Show();
}

// The trigger judges each line, with the slot counted as busy also while the state still shows
// programming. No match passes silently, a match that may not fire is logged with its reason, and
// only Fire leads to a press.
void TSlotPanel::ConsoleLine(const std::string& line) {
    const auto verdict = trigger_.Line(line, slot_->Busy() || state_.Phase() == TSlotPhase::Programming);
    if (verdict == TConsoleTrigger::TVerdict::NoMatch) return;
    if (verdict != TConsoleTrigger::TVerdict::Fire) {
        Log(TConsoleTrigger::Ignored(verdict, line));
        return;
    }
    // Out of the port's delivery: the press writes to the port the line came from.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the port may have closed or another press begun since the line
        // came. With the panel as its context, the call is dropped if the panel is deleted first.
        if (Ready()) Press();
    });
}

// Without a pattern there is nothing to hold back, so no timer is started; a time of 0 starts none
// either.
void TSlotPanel::DeviceDone() {
    if (trigger_.Empty()) return;
    if (const int ms = trigger_.DeviceDone(slot_->Check().Settings().quietMs); ms > 0) quiet_->start(ms);
}

// Choosing the same entry again comes here too, so it closes and reopens the port.
void TSlotPanel::ChoosePort(const QString& text) {
    const std::string name = text.trimmed().toStdString();
    cport::Guarded([&] { cport::StoreSlotPort(number_, name); });
    Connect();
}

void TSlotPanel::ChooseTrigger() {
    const std::string pattern = TriggerEdit->text().toStdString();
    // editingFinished also comes when the field merely loses the focus, so an unchanged pattern is
    // neither compiled nor stored again.
    if (pattern == trigger_.Pattern()) return;
    try {
        // Tried before it is stored, so a pattern that is refused never replaces the one in the
        // settings.
        trigger_.SetPattern(pattern);
    } catch (const std::exception& e) {
        TriggerEdit->setStyleSheet("QLineEdit { border: 2px solid #c62020; }");
        Log("Error : the console trigger \"" + pattern + "\" is not a pattern: " + e.what());
        return;
    }
    TriggerEdit->setStyleSheet(QString());
    cport::Guarded([&] { cport::StoreSlotTrigger(number_, pattern); });
}

// Puts the slot's number before each line that is not empty: in slot 2, "a\r\n\r\nb" becomes "[2]
// a", an empty line and "[2] b".
void TSlotPanel::Log(const std::string& line) {
    const QString text = QString::fromStdString(line).replace("\r\n", "\n");
    const QString prefix = QString("[%1] ").arg(number_);
    QStringList lines = text.split('\n');
    for (QString& l : lines)
        if (!l.isEmpty()) l.prepend(prefix);
    // Kept without the prefix, as Event searches it for the bare text of an error.
    lastLine_ = line;
    host_.log(lines.join('\n'));
}

// Returns early when the texts, the colour and the connection are as last shown, so repeated
// events cost no redraw and do not call the host. The button's enabled state serves as the memory
// of the last connection shown.
void TSlotPanel::Show() {
    const QString headline = QString::fromStdString(state_.Headline());
    const QString detail = QString::fromStdString(state_.Detail());
    const QString colour = state_.Colour();
    const bool on = Connected();
    if (headline == StateText->text() && detail == DetailText->text() && colour == shownColour_ &&
        on == PressButton->isEnabled())
        return;
    StateText->setText(headline);
    DetailText->setText(detail);
    DetailText->setToolTip(detail);
    // Setting a style sheet makes Qt restyle the label, so it is done only for a new colour.
    if (colour != shownColour_)
        for (QLabel* label : {StateText, DetailText})
            label->setStyleSheet(QString("QLabel { background: %1; color: white; }").arg(colour));
    shownColour_ = colour;
    // A port that is away greys the panel; its port choice stays usable.
    PressButton->setEnabled(on);
    TriggerEdit->setEnabled(on);
    Console->setEnabled(on);
    if (host_.changed) host_.changed();
}

// Bound afresh to the closed port, a lamp starts dark (an activity under way when the device
// vanished never ends).
void TSlotPanel::LampsFollowConnection() {
    for (cport::TComLed* lamp : {LedRx, LedTx}) {
        // The lamp is already bound to this same port; letting go first makes the next call a new
        // binding.
        lamp->SetComPort(nullptr);
        lamp->SetComPort(port_.get());
    }
}
