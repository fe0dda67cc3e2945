#include <QApplication>

#include "app/MainForm.h"
#include "platform/qt/QtPlatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QString::fromUtf8("DID ezedoza da dedi"));
    cport::InstallQtPlatform();
    TMainForm form;
    form.show();
    return app.exec();
}
