#include "setup/ComSetupFrm.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "controls/ComComboBox.h"
#include "setup/OtherPort.h"

namespace cport {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    label->setGeometry(left, top, width, 13);
    return label;
}

} // namespace

TComSetupFrm::TComSetupFrm(QWidget* parent, TFormTranslator::Lookup lookup)
    : QDialog(parent), TComponent(nullptr), lookup_(std::move(lookup)) {
    SetName("ComSetupFrm");
    setObjectName("ComSetupFrm");
    BeginLoading();
    setWindowTitle("Setup");
    setFixedSize(231, 216);
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    setFont(font);
    setBackgroundRole(QPalette::Button); // the face colour of buttons

    GroupBox1 = new QGroupBox(" Settings ", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 8, 217, 169);
    Label1 = MakeLabel(GroupBox1, "Label1", "Port", 8, 24, 19);
    Label2 = MakeLabel(GroupBox1, "Label2", "Baud rate", 8, 48, 46);
    Label3 = MakeLabel(GroupBox1, "Label3", "Data bits", 8, 72, 42);
    Label4 = MakeLabel(GroupBox1, "Label4", "Stop bits", 8, 96, 41);
    Label5 = MakeLabel(GroupBox1, "Label5", "Parity", 8, 120, 26);
    Label6 = MakeLabel(GroupBox1, "Label6", "Flow control", 8, 144, 57);

    struct ComboSpec {
        TComComboBox*& box;
        const char* name;
        TComProperty property;
        const char* text;
    } combos[] = {
        {Combo1, "Combo1", cpPort, "COM1"},   {Combo2, "Combo2", cpBaudRate, "Custom"},
        {Combo3, "Combo3", cpDataBits, "5"},  {Combo4, "Combo4", cpStopBits, "1"},
        {Combo5, "Combo5", cpParity, "None"}, {Combo6, "Combo6", cpFlowControl, "Hardware"},
    };
    int top = 16;
    for (ComboSpec& spec : combos) {
        spec.box = new TComComboBox(GroupBox1);
        spec.box->SetName(spec.name);
        spec.box->setObjectName(spec.name);
        spec.box->setGeometry(80, top, 129, 21);
        top += 24;
    }
    // Filling the lists last: the port list may fail, and everything above is then
    // freed with the form.
    for (ComboSpec& spec : combos) {
        spec.box->SetComProperty(spec.property);
        spec.box->SetItemIndex(spec.box->count() > 0 ? 0 : -1);
        spec.box->SetText(spec.text);
    }

    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(70, 184, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(150, 184, 75, 25);
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // Not in the design: left of OK, where the designed layout has room, and last in the tab order.
    OtherPortButton = new QPushButton("Other...", this);
    OtherPortButton->setObjectName("OtherPortButton");
    OtherPortButton->setGeometry(8, 184, 57, 25);
    OtherPortButton->setAutoDefault(false);
    OtherPortButton->setToolTip("Name a port the list does not show: a pty, a /dev/serial/by-id name");
    connect(OtherPortButton, &QPushButton::clicked, this, [this] { NameOtherPort(); });

    // Tab order: the group box (its lists in order), then OK, then Cancel.
    setTabOrder(Combo1, Combo2);
    setTabOrder(Combo2, Combo3);
    setTabOrder(Combo3, Combo4);
    setTabOrder(Combo4, Combo5);
    setTabOrder(Combo5, Combo6);
    setTabOrder(Combo6, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, OtherPortButton);

    LoadLayout(*this, {Combo1, Combo2, Combo3, Combo4, Combo5, Combo6});
    FormCreate();
}

TComSetupFrm::~TComSetupFrm() = default;

void TComSetupFrm::FormCreate() {
    TFormTranslator translator(lookup_);
    for (const char* name : {"Combo1", "Combo2", "Combo3", "Combo4", "Combo5", "Combo6"})
        translator.Ignore(name);
    translator.TranslateComponent(this, "cport");
    // Labels size themselves to their (translated) text in the font at hand.
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6})
        label->adjustSize();
}

void TComSetupFrm::NameOtherPort() {
    QInputDialog ask(this);
    ask.setObjectName("OtherPortInput");
    ask.setWindowTitle("Other port");
    ask.setLabelText("Device path (or a name in /dev):");
    ask.setTextValue(QString::fromStdString(Combo1->Text()));
    if (ask.exec() != QDialog::Accepted) return;
    std::string why;
    const std::string path = CheckOtherPort(ask.textValue().toStdString(), why);
    if (path.empty()) {
        QMessageBox refused(QMessageBox::Warning, "Other port", QString::fromStdString(why), QMessageBox::Ok,
                            this);
        refused.setObjectName("OtherPortRefused");
        refused.exec();
        return;
    }
    PickOtherPort(*Combo1, path);
}

// QDialog also calls this when the window is closed from its title bar, so that ends with the same
// result as Cancel.
void TComSetupFrm::reject() {
    done(mrCancel);
}

void TComSetupFrm::keyPressEvent(QKeyEvent* event) {
    // No button is the cancel button, so Escape closes nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The base class would turn this key into reject(); accepting the event and returning
        // keeps it from getting there.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TComSetupFrm::showEvent(QShowEvent* event) {
    // Centres the form again at each show. With an available area of 1920 by 1040 at the origin,
    // the centre (959, 519) less the form's own (115, 107) puts the corner at (844, 412).
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace cport
