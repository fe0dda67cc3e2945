/*
 * Builds the slot panels over one shared source of addresses and passes the window's commands on
 * to them. The constructor settles the ledger, the dialogue and the reason for refusing first,
 * because the panels take copies of what it finds. The ledger source is made after the panels,
 * since it takes its station name from slot 1. Load then logs those findings and loads the panels;
 * the counts are summed from the panels whenever they are asked for.
 */
#include "app/SlotGrid.h"

#include <QGridLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/SlotPanel.h"
#include "port/ProgramSettings.h"
#include "station/AddressSourceChoice.h"
#include "station/BlockSettings.h"
#include "station/Dialogue.h"
#include "station/DialogueSetting.h"
#include "station/MacFile.h"
#include "station/SharedLedgerSource.h"
#include "station/SharedMacSource.h"
#include "station/StationSlot.h"
#include "station/Transcript.h"

TSlotGrid::TSlotGrid(int count, QTextEdit* log, QWidget* parent)
    : QWidget(parent), log_(log), since_(QDateTime::currentDateTime()) {
    setObjectName("SlotGrid");
    std::optional<TLedgerSettings> ledger;
    try {
        ledger = StoredLedger();
    } catch (const std::exception& e) {
        refusal_ = std::string("The ledger setting cannot be read: ") + e.what();
    }
    // Reading and checking fail apart: a ledger that was read but fails its check is dropped, so
    // the slots are given source_ instead, while refusal_ keeps them from sending.
    try {
        if (ledger) ledger->Check();
    } catch (const std::exception& e) {
        refusal_ = std::string("The ledger setting cannot be used (") + e.what() +
                   "); nothing is sent until it is mended";
        ledger.reset();
    }

    // A stored device dialogue takes the designed exchange's place in every slot; one that
    // cannot be used sends nothing rather than "S" to boards that do not take it.
    std::shared_ptr<const TDialogue> dialogue;
    try {
        dialogue = StoredDialogue();
    } catch (const std::exception& e) {
        // A refusal over the ledger came first and stays the one shown.
        if (refusal_.empty())
            refusal_ = std::string("The stored device dialogue cannot be used: ") + e.what();
    }
    source_ = std::make_unique<TSharedMacSource>(ProgramFolder());
    source_->SetLastAddress(LoadLastAddress);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    // One or two slots stand in one row, three or four in two columns, more in two rows. With 6
    // slots there are (6 + 1) / 2 = 3 columns, so slot 5 goes to row 4 / 3 = 1, column 4 % 3 = 1.
    const int columns = count <= 2 ? count : count <= 4 ? 2 : (count + 1) / 2;
    TSlotPanelHost host;
    // ledger_ is still null while the panels are built, so the choice is made at each call; a slot
    // must not ask for its source before this constructor is through.
    host.source = [this](int slot) { return ledger_ ? ledger_->Slot(slot) : source_->Slot(slot); };
    host.log = [this](const QString& line) { AddLog(line); };
    // A panel shows itself while it is being built, before the window can have set Changed.
    host.changed = [this] {
        if (Changed) Changed();
    };
    host.refusal = refusal_;
    host.dialogue = dialogue;
    try {
        host.transcripts = cport::StoredTranscriptFolder();
        // An empty folder stands for keeping no transcripts, so it is not tested, and a folder
        // with a problem is cleared to mean the same.
        if (const auto problem =
                host.transcripts.empty() ? std::nullopt : TTranscript::FolderProblem(host.transcripts)) {
            AddLog(QString::fromStdString("Warning : no transcripts are kept: " + *problem));
            host.transcripts.clear();
        }
    } catch (const std::exception& e) {
        AddLog(QString::fromStdString(std::string("Warning : no transcripts are kept: ") + e.what()));
    }
    // Each panel copies the host record, so the station set once panel 1 exists reaches slots 2
    // and up only; slot 1 uses the stored name.
    for (int n = 1; n <= count; ++n) {
        auto* panel = new TSlotPanel(n, host, this);
        panels_.push_back(panel);
        // On a ledger every slot is the one station: slot 1's name in every line and label.
        if (n == 1 && ledger) host.station = [panel] { return panel->Slot().StationName(); };
        grid->addWidget(panel, (n - 1) / columns, (n - 1) % columns);
        // Key_0 + n is a digit key only up to n = 9. The shortcut belongs to the window when there
        // is one; the panel as the connection's context ends the connection when the panel is
        // deleted.
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), parent ? parent : this);
        key->setObjectName(QString("SlotShortcut%1").arg(n));
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, panel, [panel] { panel->Press(); });
    }
    if (ledger) {
        // One station for every slot: the chosen name, else the one slot 1's port would give it.
        // No waiter: a slot's events handled while another's call waits for the server would
        // reach the station from two threads; the server's timeouts bound the wait.
        ledger_ = std::make_unique<TSharedLedgerSource>(*ledger, panels_.front()->Slot().StationName(),
                                                        ProgramFolder());
        ledger_->Ledger().SetConflictSink(
            [this](const std::string& m) { AddLog(QString::fromStdString("Warning : " + m)); });
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    column->addLayout(grid, 1);
    log_->setParent(this);
    log_->setMinimumSize(0, 0);
    log_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    log_->setFixedHeight(110);
    column->addWidget(log_);
}

// Left to QWidget, the panels would be deleted as children after the members source_ and ledger_
// were gone, hence the deletion by hand.
TSlotGrid::~TSlotGrid() {
    // The panels' sources draw from the shared one: they go first, slot 1 last (the others
    // may take its name).
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        delete *it;
    panels_.clear();
}

void TSlotGrid::AddLog(const QString& line) {
    log_->append(line);
}

void TSlotGrid::Load() {
    if (!refusal_.empty()) AddLog(QString::fromStdString("Error : " + refusal_));
    if (ledger_) AddLog(QString::fromStdString(ledger_->Ledger().Describe()));
    // The panels all got the same dialogue, so the first one answers for them.
    if (const auto& dialogue = panels_.empty() ? nullptr : panels_.front()->Dialogue())
        AddLog(QString::fromStdString("Device dialogue " + dialogue->name));
    for (TSlotPanel* panel : panels_)
        panel->Load();
}

void TSlotGrid::ConnectAll(bool reopen) {
    for (TSlotPanel* panel : panels_)
        if (reopen || !panel->Connected()) panel->Connect();
}

void TSlotGrid::DisconnectAll() {
    for (TSlotPanel* panel : panels_)
        panel->Disconnect();
}

// A slot that is not ready is passed over without a log line, whereas its own button would log why
// nothing was sent.
void TSlotGrid::PressAll() {
    for (TSlotPanel* panel : panels_)
        if (panel->Ready()) panel->Press();
}

void TSlotGrid::SetStopReason(const std::string& why) {
    for (TSlotPanel* panel : panels_)
        panel->SetStopReason(why);
}

void TSlotGrid::Close() {
    for (TSlotPanel* panel : panels_)
        panel->Close();
}

void TSlotGrid::SetFullVT100(bool on) {
    for (TSlotPanel* panel : panels_)
        panel->SetFullVT100(on);
}

int TSlotGrid::Connected() const {
    int n = 0;
    for (const TSlotPanel* panel : panels_)
        n += panel->Connected() ? 1 : 0;
    return n;
}

int TSlotGrid::Programmed() const {
    int n = 0;
    for (const TSlotPanel* panel : panels_)
        n += panel->State().Programmed();
    return n;
}

int TSlotGrid::Failed() const {
    int n = 0;
    for (const TSlotPanel* panel : panels_)
        n += panel->State().Failed();
    return n;
}

QString TSlotGrid::Summary() const {
    return QString("Programmed %1, failed %2 since %3")
        .arg(Programmed())
        .arg(Failed())
        .arg(since_.toString("HH:mm"));
}
