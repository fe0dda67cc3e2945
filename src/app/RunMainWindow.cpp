#include "app/RunMainWindow.h"

#include <QApplication>
#include <csignal>

#include "app/MainForm.h"
#include "app/StopSignals.h"

int RunMainWindow() {
    TMainForm form;
    TStopSignals stop([&form](int signal) {
        form.StopBySignal(signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM");
    });
    form.show();
    const int status = QApplication::exec();
    // Closed by its button, this finds the window closed already.
    form.close();
    return status;
}
