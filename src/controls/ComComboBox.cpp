#include "controls/ComComboBox.h"

#include "platform/ErrorDisplay.h"
#include "port/ComPort.h"
#include "port/SettingText.h"

namespace cport {

// The combo box's own item list, as the select fills it.
class TComComboBox::Items : public ItemList {
public:
    explicit Items(QComboBox* box) : box_(box) {}
    void Clear() override { box_->clear(); }
    void Add(const std::string& text) override { box_->addItem(QString::fromStdString(text)); }
    int Count() const override { return box_->count(); }
    std::string Item(int index) const override { return box_->itemText(index).toStdString(); }

private:
    QComboBox* box_;
};

TComComboBox::TComComboBox(QWidget* parent)
    : QComboBox(parent), TComponent(nullptr), items_(std::make_unique<Items>(this)),
      select_(std::make_unique<TComSelect>()) {
    select_->SetItems(items_.get());
    setEditable(false); // a drop-down list: only items can be chosen
    // `activated` comes from the user's picks only, never from setting the index in code.
    connect(this, &QComboBox::activated, this, [this](int) { Change(); });
}

TComComboBox::~TComComboBox() {
    // The base class may still touch its items while it goes; nothing may reach the select then.
    disconnect(this, nullptr, this, nullptr);
}

void TComComboBox::SetComPort(TCustomComPort* port) {
    if (port == select_->ComPort()) return;
    if (TCustomComPort* old = select_->ComPort()) RemoveFreeNotification(old);
    select_->SetComPort(port);
    if (port) {
        FreeNotification(port);
        ShowPortValue();
    }
}

void TComComboBox::SetComProperty(TComProperty property) {
    select_->SelectProperty(property);
    if (count() > 0) setCurrentIndex(select_->ComPort() ? select_->FindPortValue() : 0);
}

std::string TComComboBox::Text() const {
    return currentIndex() < 0 ? std::string() : currentText().toStdString();
}

void TComComboBox::SetText(const std::string& text) {
    const std::string wanted = AsciiUpper(text);
    for (int i = 0; i < count(); ++i)
        if (AsciiUpper(itemText(i).toStdString()) == wanted) {
            setCurrentIndex(i);
            return;
        }
}

void TComComboBox::ShowPortValue() {
    setCurrentIndex(select_->FindPortValue());
}

// Runs from Qt's event loop: a failure of the port (with AutoApply) goes to the error display.
void TComComboBox::Change() {
    Guarded([this] {
        select_->TakeText(Text());
        if (OnChange) OnChange(this);
    });
}

void TComComboBox::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component != nullptr &&
        component == static_cast<TComponent*>(select_->ComPort())) {
        select_->SetComPort(nullptr);
        if (count() > 0) setCurrentIndex(0);
    }
}

} // namespace cport
