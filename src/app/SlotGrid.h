#pragma once
// The window's central area with several slots: a grid of slot panels that draw from one
// mac.txt (TSharedMacSource), Ctrl+1 ... Ctrl+8 for their buttons, the log below them, and
// the sums the status bar shows. With a ledger named in the settings the slots draw from it
// as one station (TSharedLedgerSource): one name, one journal, one lease.
#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTextEdit;
class TSharedLedgerSource;
class TSharedMacSource;
class TSlotPanel;

class TSlotGrid : public QWidget {
    Q_OBJECT
public:
    // `log` is the window's log pane, laid out below the panels.
    TSlotGrid(int count, QTextEdit* log, QWidget* parent);
    ~TSlotGrid() override;

    int Count() const { return static_cast<int>(panels_.size()); }
    // From 1.
    TSlotPanel& Panel(int number) { return *panels_.at(number - 1); }
    std::function<void()> Changed; // a panel's state, a count or a connection changed

    void Load();
    // Opens every slot's port; `reopen`: also those open now (new line settings), else only
    // those closed, so that a slot at work is not interrupted.
    void ConnectAll(bool reopen);
    void DisconnectAll();
    // The toolbar's "MAC입력": every slot that is ready.
    void PressAll();
    void SetStopReason(const std::string& why);
    void Close();
    void SetFullVT100(bool on);

    int Connected() const;
    int Programmed() const;
    int Failed() const;
    // "Programmed 3, failed 1 since 14:02"
    QString Summary() const;
    // Why nothing may be sent; empty when the slots may program.
    const std::string& Refusal() const { return refusal_; }

private:
    void AddLog(const QString& line);

    QTextEdit* log_;
    std::unique_ptr<TSharedMacSource> source_;    // outlives the panels' sources
    std::unique_ptr<TSharedLedgerSource> ledger_; // as source_, when a ledger is named
    std::vector<TSlotPanel*> panels_;
    std::string refusal_;
    QDateTime since_;
};
