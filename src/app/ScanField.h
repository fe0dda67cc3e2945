#pragma once
// The window's field for a scanned serial, beyond the design and off by default: then the
// window is as designed. "설정 (&C)" → "시리얼 스캔 (&S)" turns it on, and the choice is kept in
// the program's settings ("ScanSerial"). With it on, a field beside "MAC입력" takes what a
// barcode scanner types; Enter hands the text on and clears the field, which takes the focus
// again once a device is done. Which slot programs is the window's to decide.
#include <QObject>
#include <functional>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QToolBar;

class TScanField : public QObject {
public:
    using TScanned = std::function<void(const std::string& serial)>;
    // The menu entry goes to `menu`, the field to the end of `bar` (which owns both widgets);
    // the window owns this. The stored choice is read; a damaged store leaves it off.
    TScanField(QMenu& menu, QToolBar& bar, TScanned scanned);

    bool On() const { return on_; }
    // Shows or hides the field and stores the choice; raises EComPort on a damaged store.
    void SetOn(bool on);
    // The field's text, taken out of it.
    std::string Take();
    // A device is done: the next scan goes into the field.
    void Focus();

    QAction* MenuItem = nullptr; // "ScanSerialS1"
    QLineEdit* Edit = nullptr;   // "ScanSerial1"

private:
    void Show(bool on);

    TScanned scanned_;
    QAction* fieldAction_ = nullptr;
    bool on_ = false;
};
