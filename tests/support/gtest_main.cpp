#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program gets a QApplication: widget tests need one, and engine tests
// that synchronise with the main thread find an event loop to wake.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Settings of their own: no test may read or change the user's stored port, and a test
    // that shows the main window must never find a half-stored port and wait in a dialog.
    QTemporaryDir config;
    if (!config.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
