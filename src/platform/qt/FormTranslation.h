#pragma once
// Translating a form's texts in a text domain: its caption and the texts of its group
// boxes, labels, buttons, combo box items and hints, except for the components that
// were excluded by name (and everything inside them).
#include <QStringList>
#include <functional>
#include <string>

class QWidget;

namespace cport {

class TFormTranslator {
public:
    // Looks a text up in a domain; the default asks gettext.
    using Lookup = std::function<std::string(const char* domain, const std::string& text)>;

    explicit TFormTranslator(Lookup lookup = {});

    // Keeps the component with this object name out of translation.
    void Ignore(const QString& componentName) { ignored_.append(componentName); }
    void TranslateComponent(QWidget* form, const char* domain);

private:
    QString Tr(const char* domain, const QString& text) const;
    bool IsIgnored(const QWidget* widget, const QWidget* form) const;

    Lookup lookup_;
    QStringList ignored_;
};

} // namespace cport
