// The terminal bound to a real port on a pty: received bytes reach the screen through
// the port's event thread, typed keys and answers reach the far end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>

#include "controls/ComTerminal.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/PtyPair.h"

using namespace cport;
using cport::test::PtyPair;

namespace {

template <typename F> bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void Press(QWidget* w, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}

std::string Row(const TCustomComTerminal& t, int y) {
    std::string line;
    for (int x = 1; x <= t.Columns(); ++x) {
        const unsigned char ch = t.Grid().GetCell(x, y).CellChar;
        line += ch ? char(ch) : ' ';
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

class TerminalOnPort : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallQtPlatform(); }
    PtyPair pty;
    TComPort port;
    TComTerminal term;
};

TEST_F(TerminalOnPort, ShowsReceivedDataAndSendsKeysAndAnswers) {
    port.SetPort(pty.Path());
    term.SetComPort(&port);
    term.SetLocalEcho(true);
    Press(&term, Qt::Key_A, "a"); // closed: neither sent nor echoed
    EXPECT_EQ(Row(term, 1), "");

    port.SetConnected(true);
    ASSERT_TRUE(term.Connected());
    pty.Send("hello\r\n\x1b[6n");
    ASSERT_TRUE(WaitFor([&] { return Row(term, 1) == "hello"; }));
    EXPECT_EQ(pty.Receive(6), "\x1b[2;1R");

    Press(&term, Qt::Key_B, "b");
    Press(&term, Qt::Key_Up);
    EXPECT_EQ(pty.Receive(4), "b\x1b[A"); // the "a" typed while closed never went out
    EXPECT_EQ(Row(term, 2), "b");

    term.SetConnected(false);
    EXPECT_FALSE(port.Connected());
}

TEST_F(TerminalOnPort, BindingFollowsTheProtocol) {
    term.SetComPort(&port);
    ASSERT_EQ(port.LinkList().size(), 1u);
    EXPECT_EQ(port.LinkList()[0], &term.PortLink());
    EXPECT_TRUE(port.HasRxDataLink());
    term.SetComPort(&port); // the same port again changes nothing
    EXPECT_EQ(port.LinkList().size(), 1u);
    term.SetComPort(nullptr);
    EXPECT_TRUE(port.LinkList().empty());
    EXPECT_FALSE(port.HasRxDataLink());
}

TEST(TerminalPortLifetime, DestroyedPortLeavesTerminalUnbound) {
    TComTerminal term;
    {
        TComPort port;
        term.SetComPort(&port);
    }
    EXPECT_EQ(term.ComPort(), nullptr);
    EXPECT_FALSE(term.Connected());
    auto port = std::make_unique<TComPort>();
    {
        TComTerminal other;
        other.SetComPort(port.get());
    }
    EXPECT_TRUE(port->LinkList().empty()); // a destroyed terminal detaches first
}

} // namespace
