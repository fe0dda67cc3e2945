#include "app/CheckDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <stdexcept>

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
    TimeoutEdit->setRange(1, 3600000);
    TimeoutEdit->setSuffix(" ms");
    TimeoutEdit->setValue(settings.timeoutMs);
    form->addRow("Reported address:", VerifyEdit);
    form->addRow("Device identity:", IdentifyEdit);
    form->addRow("Time limit:", TimeoutEdit);
    column->addLayout(form);
    auto* hint = new QLabel("Regular expressions (ECMAScript) with one capture group, searched in the "
                            "device's console lines. An empty pattern turns that check off.",
                            this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    Problem = new QLabel(this);
    Problem->setObjectName("Problem");
    Problem->setWordWrap(true);
    Problem->setStyleSheet("color: #b00000;");
    Problem->hide();
    column->addWidget(Problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TCheckDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TCheckDialog::reject);
    column->addWidget(buttons);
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
        Problem->setText(QString::fromStdString(e.what()));
        Problem->show();
        return;
    }
    QDialog::accept();
}
