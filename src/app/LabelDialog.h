#pragma once
// The small dialog behind the menu's "라벨 (&L)": where labels go (none, a folder of PNG or
// PDF files, a print queue, a ZPL printer), the layout's settings as "mac-station label use"
// stores them, and the time a label may take. OK takes the values only when they can be
// used (a layout too small for an address, a folder that is not there included); what is
// wrong is shown in the dialog, which stays open.
#include <QDialog>
#include <optional>
#include <vector>

#include "label/LabelOptions.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TLabelDialog : public QDialog {
    Q_OBJECT
public:
    TLabelDialog(const std::optional<TLabelOptions>& options, QWidget* parent = nullptr);

    // The values as they stand, none for no labels; raises std::invalid_argument or ELabel
    // when they cannot be used.
    std::optional<TLabelOptions> Options() const;

    // Item 0 is no labels, then the kinds in the order of kOutputKinds.
    QComboBox* KindEdit = nullptr;
    QLineEdit* TargetEdit = nullptr;
    QPushButton* ChooseFolder = nullptr; // for the folder of PNG or PDF files
    // One per layout setting, in the order LabelSettings gives them; named "Label_KEY".
    std::vector<QLineEdit*> LayoutEdits;
    QSpinBox* TimeoutEdit = nullptr;
    QLabel* Problem = nullptr;

    void accept() override;

private:
    void KindChanged();
    void ChooseTheFolder();
};
