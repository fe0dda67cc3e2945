/*
 * Drives a TComPort over a pty from a Qt event loop and checks that received bytes, a handler's
 * exception and the loss of the line all arrive through that loop. The wakeup hook and the error
 * display are replaced before the port is made and restored at the end, because both are settings
 * outside the test.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/PtyPair.h"

// A port on a pty driven by nothing but Qt's event loop, as in the application.
using namespace cport;
using cport::test::PtyPair;

namespace {

// Runs the Qt event loop until `done` holds (tested every few milliseconds) or 5 s pass.
bool RunQtUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // The loop is the receiver, so a timeout still pending when this function returns is dropped
    // with it.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    // Asked again because the loop also ends on the timeout, when the answer may still be false.
    return done();
}

} // namespace

TEST(QtPort, EventsAndErrorsReachTheUiThreadThroughTheEventLoop) {
    MainThreadWakeup savedWakeup = SetMainThreadWakeup(nullptr);
    InstallQtMainThread();
    std::vector<std::string> errors;
    ErrorDisplay savedDisplay = SetErrorDisplay([&](const std::string& m) { errors.push_back(m); });

    PtyPair pty;
    TComPort port;
    port.SetPort(pty.Path());
    std::string received;
    bool onMain = true;
    TComLink link;
    link.OnLinkRxData = [&](TComponent*, const char* b, int n) {
        onMain = onMain && IsMainThread();
        received.append(b, size_t(n));
        // The text equals "boom" just once. After "!" it is "boom!" and nothing is thrown, which
        // shows that delivery goes on after a failed handler.
        if (received == "boom") throw std::runtime_error("handler failed");
    };
    port.AttachLink(&link);
    bool closed = false;
    port.OnAfterClose = [&](TComponent*) { closed = true; };
    port.SetConnected(true);

    pty.Send("boom");
    EXPECT_TRUE(RunQtUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, (std::vector<std::string>{"handler failed"}));
    pty.Send("!");
    EXPECT_TRUE(RunQtUntil([&] { return received == "boom!"; }));
    EXPECT_TRUE(onMain);

    pty.CloseMaster();
    EXPECT_TRUE(RunQtUntil([&] { return closed; }));
    EXPECT_FALSE(port.Connected());

    port.DetachLink(&link);
    SetErrorDisplay(savedDisplay);
    SetMainThreadWakeup(savedWakeup);
}
