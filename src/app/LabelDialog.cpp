/*
 * Maps label options to form fields and back. The constructor makes one field for each "KEY=VALUE"
 * text that LabelSettings returns, and Options builds new options by handing the same keys with
 * the edited values to SetLabelSetting. accept calls Options only to see whether it throws, so
 * after OK the caller gets the result by calling Options itself.
 */
#include "app/LabelDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/DialogFoot.h"

#include "label/LabelPlan.h"

namespace {

// One choice of the list. Its index in kKinds is also its index in KindEdit, so a row added or
// moved here moves in the list as well.
struct TKindRow {
    const char* text;
    const char* prefix; // of the target text, as SetLabelTarget reads it
    const char* hint;
};
// Item 0 of the list is no labels.
constexpr TKindRow kKinds[] = {
    {"None", "", ""},
    {"PNG files in a folder", "png", "/srv/labels"},
    {"PDF files in a folder", "pdf", "/srv/labels"},
    {"Print queue (CUPS)", "cups", "line3"},
    {"ZPL printer (HOST[:PORT] or device file)", "zpl", "192.168.1.50:9100 or /dev/usb/lp0"},
};

std::string Key(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

// The first '=' divides, so "a=b=c" gives "b=c". Without one, npos + 1 wraps round to 0 and the
// whole text comes back.
std::string Value(const std::string& setting) {
    return setting.substr(setting.find('=') + 1);
}

} // namespace

TLabelDialog::TLabelDialog(const std::optional<TLabelOptions>& options, QWidget* parent) : QDialog(parent) {
    setObjectName("LabelDialog");
    setWindowTitle(QString::fromUtf8("라벨"));
    // With no stored options the layout and time fields show the defaults, ready for when a kind
    // is chosen.
    const TLabelOptions shown = options.value_or(TLabelOptions{});
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    KindEdit = new QComboBox(this);
    KindEdit->setObjectName("KindEdit");
    for (const TKindRow& k : kKinds)
        KindEdit->addItem(k.text);
    const std::string stored = options ? LabelTargetText(*options) : std::string();
    // Starts at 1 because item 0 has no prefix; it stays selected when nothing matches. rfind from
    // position 0 tests only the start of the text, so "pdf:/srv/labels" selects item 2.
    for (int i = 1; i < int(std::size(kKinds)); ++i)
        if (options && stored.rfind(std::string(kKinds[i].prefix) + ":", 0) == 0)
            KindEdit->setCurrentIndex(i);
    TargetEdit = new QLineEdit(QString::fromStdString(options ? options->target : std::string()), this);
    TargetEdit->setObjectName("TargetEdit");
    TargetEdit->setMinimumWidth(280);
    form->addRow("Labels go to:", KindEdit);
    form->addRow("Folder, queue or printer:", TargetEdit);
    for (const std::string& setting : LabelSettings(shown.layout)) {
        auto* edit = new QLineEdit(QString::fromStdString(Value(setting)), this);
        edit->setObjectName(QString::fromStdString("Label_" + Key(setting)));
        LayoutEdits.push_back(edit);
        form->addRow(QString::fromStdString(Key(setting) + ":"), edit);
    }
    TimeoutEdit = new QSpinBox(this);
    TimeoutEdit->setObjectName("TimeoutEdit");
    TimeoutEdit->setRange(100, 600000); // as --label-timeout takes it
    TimeoutEdit->setSuffix(" ms");
    TimeoutEdit->setValue(shown.timeoutMs);
    form->addRow("Time of a label:", TimeoutEdit);
    column->addLayout(form);
    Problem =
        AddDialogFoot(*this, *column,
                      "Sizes in millimetres (size is WIDTHxHEIGHT), modules in printer dots, the date as "
                      "strftime writes it. The next device's label uses these settings.");
    connect(KindEdit, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    // The kind was selected before the signal was connected, so the first hint and enabled state
    // are set by this direct call.
    KindChanged();
}

void TLabelDialog::KindChanged() {
    const TKindRow& kind = kKinds[KindEdit->currentIndex()];
    const bool any = KindEdit->currentIndex() > 0;
    TargetEdit->setPlaceholderText(kind.hint);
    // The fields are disabled, not cleared: switching to "None" and back keeps what was typed.
    TargetEdit->setEnabled(any);
    for (QLineEdit* edit : LayoutEdits)
        edit->setEnabled(any);
    TimeoutEdit->setEnabled(any);
}

std::optional<TLabelOptions> TLabelDialog::Options() const {
    // An index of -1, a list with nothing selected, also means no labels and never reaches the
    // kKinds lookup below.
    if (KindEdit->currentIndex() <= 0) return std::nullopt;
    TLabelOptions options;
    SetLabelTarget(options, std::string(kKinds[KindEdit->currentIndex()].prefix) + ":" +
                                TargetEdit->text().toStdString());
    // Only the keys of this default layout are used. Entry i must name the setting that
    // LayoutEdits[i] was made for, so LabelSettings has to give the same keys in the same order
    // whatever the layout's values are.
    const std::vector<std::string> settings = LabelSettings(options.layout);
    for (size_t i = 0; i < LayoutEdits.size(); ++i)
        SetLabelSetting(options.layout, Key(settings[i]) + "=" + LayoutEdits[i]->text().toStdString());
    // Comes after the loop, so the layout is judged with all fields in place and not half edited.
    CheckLabelLayout(options.layout);
    options.timeoutMs = TimeoutEdit->value();
    return options;
}

void TLabelDialog::accept() {
    try {
        Options();
    } catch (const std::exception& e) {
        Problem->setText(QString::fromStdString(e.what()));
        Problem->show();
        return;
    }
    QDialog::accept();
}
