#include <QApplication>

#include "app/MainForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QString::fromUtf8("DID ezedoza da dedi"));
    TMainForm form;
    form.show();
    return app.exec();
}
