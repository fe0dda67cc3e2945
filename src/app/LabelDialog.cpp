/*
 * Edits the optional label options: a kind of output, its target, one text field for each layout
 * setting, and a time limit. The constructor builds the layout fields from the "key=value" texts
 * of LabelSettings, and Options() turns the fields back into such texts and parses them into fresh
 * options. KindChanged() enables the fields that the chosen kind uses. accept() closes the dialog
 * only when Options() gets through without throwing.
 */
#include "app/LabelDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/DialogFoot.h"

#include "label/LabelOutputCheck.h"
#include "label/LabelPlan.h"

namespace {

// A row's position in kKinds is also its index in KindEdit, so the list is filled in table order
// and the current index leads straight back to the row.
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

// The layout's keys as an operator reads them; a key not listed shows as itself.
constexpr struct {
    const char* key;
    const char* caption;
} kCaptions[] = {
    {"size", "Label size (width x height, mm):"},
    {"dpi", "Printer resolution (dots per inch):"},
    {"margin", "Margin (mm):"},
    {"address-height", "Height of the address (mm):"},
    {"text-height", "Height of the other lines (mm):"},
    {"bar-height", "Height of the barcode (mm):"},
    {"bar-module", "Narrowest bar of the barcode (dots):"},
    {"qr-module", "Square of the QR code (dots):"},
    {"font", "Font:"},
    {"separator", "Between the address's bytes:"},
    {"id-prefix", "Before the device's identity:"},
    {"serial-prefix", "Before the board's scanned serial:"},
    {"station-prefix", "Before the station's name:"},
    {"date-format", "Date (as strftime writes it):"},
};

QString Caption(const std::string& key) {
    for (const auto& c : kCaptions)
        if (key == c.key) return c.caption;
    return QString::fromStdString(key + ":");
}

// Splits at the first '=', so a value may hold one itself: "separator==" gives the key "separator"
// and the value "=".
std::string Key(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

std::string Value(const std::string& setting) {
    return setting.substr(setting.find('=') + 1);
}

} // namespace

// Without options the fields show the defaults of TLabelOptions while the kind stays at "None", so
// choosing a kind starts from usable values.
TLabelDialog::TLabelDialog(const std::optional<TLabelOptions>& options, QWidget* parent) : QDialog(parent) {
    setObjectName("LabelDialog");
    setWindowTitle(QString::fromUtf8("라벨"));
    const TLabelOptions shown = options.value_or(TLabelOptions{});
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    KindEdit = new QComboBox(this);
    KindEdit->setObjectName("KindEdit");
    for (const TKindRow& k : kKinds)
        KindEdit->addItem(k.text);
    const std::string stored = options ? LabelTargetText(*options) : std::string();
    // Starts at 1 because "None" has no prefix to look for. rfind with position 0 matches only at
    // the start of the text, so "pdf:/srv/labels" selects the PDF row.
    for (int i = 1; i < int(std::size(kKinds)); ++i)
        if (options && stored.rfind(std::string(kKinds[i].prefix) + ":", 0) == 0)
            KindEdit->setCurrentIndex(i);
    TargetEdit = new QLineEdit(QString::fromStdString(options ? options->target : std::string()), this);
    TargetEdit->setObjectName("TargetEdit");
    TargetEdit->setMinimumWidth(280);
    ChooseFolder = new QPushButton("Choose...", this);
    ChooseFolder->setObjectName("ChooseFolder");
    auto* target = new QHBoxLayout;
    target->addWidget(TargetEdit, 1);
    target->addWidget(ChooseFolder);
    form->addRow("Labels go to:", KindEdit);
    form->addRow("Folder, queue or printer:", target);
    // The order of LayoutEdits is the order of LabelSettings; Options() pairs fields with keys by
    // that index.
    for (const std::string& setting : LabelSettings(shown.layout)) {
        auto* edit = new QLineEdit(QString::fromStdString(Value(setting)), this);
        edit->setObjectName(QString::fromStdString("Label_" + Key(setting)));
        LayoutEdits.push_back(edit);
        form->addRow(Caption(Key(setting)), edit);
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
    connect(ChooseFolder, &QPushButton::clicked, this, [this] { ChooseTheFolder(); });
    // The index was set before the signal was connected, so this call gives the fields their first
    // enabled state. It comes last because KindChanged() touches widgets made throughout the
    // constructor.
    KindChanged();
}

// Cancelling the chooser leaves the typed target as it was.
void TLabelDialog::ChooseTheFolder() {
    // Qt's own dialog, the same on every desktop (and one a test can answer).
    QFileDialog chooser(this, "Folder of the labels", TargetEdit->text());
    chooser.setObjectName("FolderChooser");
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        TargetEdit->setText(chooser.selectedFiles().first());
}

// Fields are disabled, not cleared, so switching to "None" and back keeps what was typed. The
// folder button works only for the two kinds that write files into a folder.
void TLabelDialog::KindChanged() {
    const TKindRow& kind = kKinds[KindEdit->currentIndex()];
    const bool any = KindEdit->currentIndex() > 0;
    TargetEdit->setPlaceholderText(kind.hint);
    TargetEdit->setEnabled(any);
    const std::string prefix = kind.prefix;
    ChooseFolder->setEnabled(prefix == "png" || prefix == "pdf");
    for (QLineEdit* edit : LayoutEdits)
        edit->setEnabled(any);
    TimeoutEdit->setEnabled(any);
}

// Returns nullopt for "None" before any field is read, so a bad value left in a disabled field
// cannot hold up OK. Otherwise the target is put together from prefix and text, "png" and
// "/srv/labels" giving "png:/srv/labels", and a value that the parsing or the checks refuse leaves
// as an exception.
std::optional<TLabelOptions> TLabelDialog::Options() const {
    if (KindEdit->currentIndex() <= 0) return std::nullopt;
    TLabelOptions options;
    SetLabelTarget(options, std::string(kKinds[KindEdit->currentIndex()].prefix) + ":" +
                                TargetEdit->text().toStdString());
    // Only the keys are taken from this default layout; the values come from the fields. The
    // pairing holds as long as LabelSettings lists the same keys in the same order for every
    // layout.
    const std::vector<std::string> settings = LabelSettings(options.layout);
    for (size_t i = 0; i < LayoutEdits.size(); ++i)
        SetLabelSetting(options.layout, Key(settings[i]) + "=" + LayoutEdits[i]->text().toStdString());
    CheckLabelLayout(options.layout);
    options.timeoutMs = TimeoutEdit->value();
    // Comes after the target, layout and time limit are set, so the check sees the complete
    // options.
    CheckLabelOutput(options);
    return options;
}

// Options() is called here only for what it may throw; its result is dropped, and a caller reads
// the values by calling it again.
void TLabelDialog::accept() {
    try {
        Options();
    } catch (const std::exception& e) {
        ShowDialogRefusal(*this, *Problem, QString::fromStdString(e.what()));
        return;
    }
    QDialog::accept();
}
