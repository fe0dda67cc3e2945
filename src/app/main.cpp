/*
 * Creates the Qt application, installs the platform layer, then runs the main window.
 */
#include <QApplication>

#include "app/RunMainWindow.h"
#include "platform/qt/QtPlatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QString::fromUtf8("DID ezedoza da dedi"));
    cport::InstallQtPlatform();
    return RunMainWindow();
}
