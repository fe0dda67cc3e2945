#pragma once
// The small dialog behind the menu's "검증 (&K)": the pattern of the line in which a device
// reports the address it stored, the pattern of its identity, and how long to wait for the
// report. OK takes the values only when they can be used; what is wrong is shown in the
// dialog, which stays open.
#include <QDialog>

#include "station/DeviceCheck.h"

class QLabel;
class QLineEdit;
class QSpinBox;

class TCheckDialog : public QDialog {
    Q_OBJECT
public:
    TCheckDialog(const TCheckSettings& settings, QWidget* parent = nullptr);

    // The values as they stand (after OK: checked).
    TCheckSettings Settings() const;

    QLineEdit* VerifyEdit = nullptr;
    QLineEdit* IdentifyEdit = nullptr;
    QSpinBox* TimeoutEdit = nullptr;
    QLabel* Problem = nullptr;

    void accept() override;

private:
    TCheckSettings base_;
};
