/*
 * Keeps a menu entry, a toolbar field and one stored integer in step. Construction ends by showing
 * the stored choice. A click on the entry goes through SetOn, which shows the choice before it
 * stores it, so a store that cannot be written still leaves the window as chosen. Enter in the
 * field passes its text through Take to the callback.
 */
#include "app/ScanField.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"
#include "station/BoardSerial.h"

namespace {

const char* const kScanValue = "ScanSerial";

bool StoredOn() {
    try {
        cport::TRegistry registry;
        cport::OpenProgramSettings(registry);
        return cport::ReadSetting(registry, kScanValue, 0) != 0;
    } catch (const std::exception&) {
        return false; // the port's settings, read from the same store, say what is wrong
    }
}

} // namespace

TScanField::TScanField(QMenu& menu, QToolBar& bar, TScanned scanned) : scanned_(std::move(scanned)) {
    MenuItem = menu.addAction(QString::fromUtf8("시리얼 스캔 (&S)"));
    MenuItem->setObjectName("ScanSerialS1");
    MenuItem->setCheckable(true);
    Edit = new QLineEdit(&bar);
    Edit->setObjectName("ScanSerial1");
    Edit->setPlaceholderText("Serial");
    Edit->setMaxLength(int(kMaxBoardSerial) + 1); // one more: too long a scan is refused, not cut
    Edit->setFixedWidth(180);
    // A toolbar shows and hides an added widget through the action returned here, not through the
    // widget itself; Show relies on it.
    fieldAction_ = bar.addWidget(Edit);
    connect(Edit, &QLineEdit::returnPressed, this, [this] {
        if (scanned_) scanned_(Take());
    });
    // triggered is not sent by setChecked, so Show cannot come back here.
    connect(MenuItem, &QAction::triggered, this, [this](bool checked) {
        try {
            SetOn(checked);
        } catch (const std::exception&) {
            Show(checked); // used as chosen; the store's fault is the port settings' to say
        }
    });
    Show(StoredOn());
}

void TScanField::Show(bool on) {
    on_ = on;
    MenuItem->setChecked(on);
    fieldAction_->setVisible(on);
    if (on) Focus();
}

void TScanField::SetOn(bool on) {
    Show(on);
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteInteger(kScanValue, on ? 1 : 0);
}

std::string TScanField::Take() {
    const std::string text = Edit->text().toStdString();
    Edit->clear();
    return text;
}

void TScanField::Focus() {
    if (on_) Edit->setFocus(Qt::OtherFocusReason);
}
