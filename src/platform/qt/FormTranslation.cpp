/*
 * Replaces the visible texts of a form and its child widgets with what the lookup returns. Each
 * text shown now is the key for the lookup, so a second call looks up the already translated text.
 */
#include "platform/qt/FormTranslation.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>
#include <libintl.h>

namespace cport {

TFormTranslator::TFormTranslator(Lookup lookup) : lookup_(std::move(lookup)) {
    // An empty lookup would throw when called, so gettext takes its place.
    if (!lookup_)
        lookup_ = [](const char* domain, const std::string& text) {
            return std::string(dgettext(domain, text.c_str()));
        };
}

QString TFormTranslator::Tr(const char* domain, const QString& text) const {
    // gettext answers an empty text with the catalogue's header, which must not appear in the
    // form.
    if (text.isEmpty()) return text;
    return QString::fromStdString(lookup_(domain, text.toStdString()));
}

bool TFormTranslator::IsIgnored(const QWidget* widget, const QWidget* form) const {
    // Climbs from the widget towards the form, so an ignored container covers its contents; the
    // form's own name is not checked.
    for (const QWidget* w = widget; w && w != form; w = w->parentWidget())
        if (!w->objectName().isEmpty() && ignored_.contains(w->objectName())) return true;
    return false;
}

void TFormTranslator::TranslateComponent(QWidget* form, const char* domain) {
    form->setWindowTitle(Tr(domain, form->windowTitle()));
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (IsIgnored(w, form)) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) label->setText(Tr(domain, label->text()));
        if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(Tr(domain, button->text()));
        if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(Tr(domain, group->title()));
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                combo->setItemText(i, Tr(domain, combo->itemText(i)));
        if (!w->toolTip().isEmpty()) w->setToolTip(Tr(domain, w->toolTip()));
    }
}

} // namespace cport
