/*
 * Edits a set of check settings through form fields and closes on OK only when the result passes
 * its own check. The constructor fills the fields from the settings, Settings() reads them back
 * over a kept copy, and accept() runs Check() on what it returns, so a refused value leaves the
 * dialog open with the reason showing.
 */
#include "app/CheckDialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/DialogFoot.h"

// base_ keeps the settings as given, so whatever this form has no field for comes back from
// Settings() unchanged.
TCheckDialog::TCheckDialog(const TCheckSettings& settings, QWidget* parent)
    : QDialog(parent), base_(settings) {
    setObjectName("CheckDialog");
    setWindowTitle(QString::fromUtf8("검증"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    VerifyEdit = new QLineEdit(QString::fromStdString(settings.verify), this);
    VerifyEdit->setObjectName("VerifyEdit");
    VerifyEdit->setPlaceholderText("ethaddr=(\\S+)");
    VerifyEdit->setMinimumWidth(260);
    IdentifyEdit = new QLineEdit(QString::fromStdString(settings.identify), this);
    IdentifyEdit->setObjectName("IdentifyEdit");
    IdentifyEdit->setPlaceholderText("Serial: (\\w+)");
    TimeoutEdit = new QSpinBox(this);
    TimeoutEdit->setObjectName("TimeoutEdit");
    // The range has to come before setValue: a spin box starts at 0 to 99 and would cut a stored
    // 5000 to 99.
    TimeoutEdit->setRange(1, 3600000);
    TimeoutEdit->setSuffix(" ms");
    TimeoutEdit->setValue(settings.timeoutMs);
    form->addRow("Reported address:", VerifyEdit);
    form->addRow("Device identity:", IdentifyEdit);
    form->addRow("Time limit:", TimeoutEdit);
    column->addLayout(form);
    Problem = AddDialogFoot(*this, *column,
                            "Regular expressions (ECMAScript) with one capture group, searched in the "
                            "device's console lines. An empty pattern turns that check off.");
}

TCheckSettings TCheckDialog::Settings() const {
    TCheckSettings s = base_;
    s.verify = VerifyEdit->text().toStdString();
    s.identify = IdentifyEdit->text().toStdString();
    s.timeoutMs = TimeoutEdit->value();
    return s;
}

void TCheckDialog::accept() {
    try {
        Settings().Check();
    } catch (const std::invalid_argument& e) {
        ShowDialogRefusal(*this, *Problem, QString::fromStdString(e.what()));
        return;
    }
    QDialog::accept();
}
