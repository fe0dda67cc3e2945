#pragma once
// TComComboBox: a drop-down list bound to one port and one property of it. The list
// and the pending value live in its TComSelect; a pick by the user changes only the
// pending value (and, with AutoApply, the port at once). Setting ItemIndex or Text from
// code changes neither.
#include <QComboBox>
#include <memory>
#include <string>

#include "controls/ComSelect.h"
#include "platform/Component.h"
#include "port/ComTypes.h"

namespace cport {

class TComComboBox : public QComboBox, public TComponent {
    Q_OBJECT
public:
    // The widget belongs to its Qt parent, never to a component owner.
    explicit TComComboBox(QWidget* parent = nullptr);
    ~TComComboBox() override;

    TCustomComPort* ComPort() const { return select_->ComPort(); }
    // Binds the port (asking to hear of its removal) and shows its value.
    void SetComPort(TCustomComPort* port);
    TComProperty ComProperty() const { return select_->ComProperty(); }
    // Refills the list; selects the first item, or the port's value when one is bound.
    void SetComProperty(TComProperty property);
    bool AutoApply() const { return select_->AutoApply(); }
    void SetAutoApply(bool value) { select_->SetAutoApply(value); }
    // The selected item's text, empty with no selection.
    std::string Text() const;
    // Selects the item equal to `text` (letter case ignored); other texts are ignored.
    void SetText(const std::string& text);
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }

    void ApplyToPort() { select_->ApplyToPort(); }
    void ShowPortValue();

    const TComSelect& Select() const { return *select_; }

    TNotifyEvent OnChange;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    class Items;
    void Change();

    std::unique_ptr<Items> items_;
    std::unique_ptr<TComSelect> select_;
};

} // namespace cport
