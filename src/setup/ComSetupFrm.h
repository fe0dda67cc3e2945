#pragma once
// TComSetupFrm: the modal dialog in which the user picks a port's name, baud rate,
// data bits, stop bits, parity and flow control. OK is the default button; Escape
// presses neither button; closing by the title bar is Cancel.
#include <QDialog>

#include "platform/Component.h"
#include "platform/qt/FormTranslation.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace cport {

class TComComboBox;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TComSetupFrm : public QDialog, public TComponent {
    Q_OBJECT
public:
    // Lays the form out; the port list is read from the registry here, and a failure to
    // read it ("Registry error") fails the construction. `lookup` replaces gettext.
    explicit TComSetupFrm(QWidget* parent = nullptr, TFormTranslator::Lookup lookup = {});
    ~TComSetupFrm() override;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    TComComboBox* Combo1;
    TComComboBox* Combo2;
    TComComboBox* Combo3;
    TComComboBox* Combo4;
    TComComboBox* Combo5;
    TComComboBox* Combo6;
    QPushButton* Button1;
    QPushButton* Button2;
    // Beside the designed ones: names a port the list does not show (checked, then added to it).
    QPushButton* OtherPortButton;

    // OnCreate: keeps the six lists out of translation, then translates the form.
    void FormCreate();

    // The title bar's close (and any other way out but OK) ends with mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void NameOtherPort();

    TFormTranslator::Lookup lookup_;
};

} // namespace cport
