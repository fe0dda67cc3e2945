/*
 * Shows errors in a modal box over the active window; the handler returns only once the user has
 * closed it.
 */
#include <QApplication>
#include <QMessageBox>

#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"

namespace cport {

void InstallQtErrorDisplay() {
    SetErrorDisplay([](const std::string& message) {
        QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                        QString::fromStdString(message), QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    });
}

} // namespace cport
