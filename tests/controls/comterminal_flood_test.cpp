// Eight terminals on eight ptys in one window, every far end flooding its console: the
// window's event loop still gets round to a timer and a posted key press while the
// received blocks keep coming, within a few blocks per terminal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controls/ComTerminal.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/PtyPair.h"

using namespace cport;
using cport::test::PtyPair;

namespace {

constexpr int kTerminals = 8;
// Received blocks all terminals together may take between a queued event and its turn:
// a handful per terminal, where a loop that served hand-overs for as long as they kept
// coming would take as many as the flood lasts.
constexpr int kMostBlocksBeforeTurn = 8 * kTerminals;
constexpr size_t kFloodBytes = size_t(64) << 20; // per terminal

template <typename F> bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A console's worth of scrolling, coloured log lines.
std::string FloodText() {
    std::string text;
    for (int i = 0; text.size() < 8192; ++i)
        text +=
            "[" + std::to_string(100000 + i) + "] eth0: link up \x1b[1;32m[  OK  ]\x1b[0m driver loaded\r\n";
    return text;
}

// Writes `text` to the master side over and over until stopped or kFloodBytes are out
// (where the loop is held, the test ends, failing); never blocks for long, so that it
// stops also while nobody reads.
class Flood {
public:
    Flood(int fd, std::string text) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this, fd, text = std::move(text)] { Run(fd, text); });
    }
    ~Flood() { Stop(); }
    // Still writing: neither stopped nor out of bytes.
    bool Running() const { return !done_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run(int fd, const std::string& text) {
        size_t at = 0, sent = 0;
        while (!stop_ && sent < kFloodBytes) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = write(fd, text.data() + at, text.size() - at);
            if (n <= 0) continue;
            at = (at + size_t(n)) % text.size();
            sent += size_t(n);
        }
        done_ = true;
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(TerminalFlood, EightFloodedTerminalsLeaveTheLoopAnswering) {
    InstallQtPlatform();
    QWidget window;
    auto* grid = new QGridLayout(&window);
    auto* edit = new QLineEdit(&window);
    grid->addWidget(edit, 0, 0, 1, 2);
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<TComPort>> ports;
    std::vector<TComTerminal*> terms;
    std::vector<int> blocks(kTerminals, 0);
    int totalBlocks = 0;
    for (int i = 0; i < kTerminals; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        ports.push_back(std::make_unique<TComPort>());
        ports.back()->SetPort(ptys.back()->Path());
        auto* term = new TComTerminal(&window);
        QFont font("Courier New");
        font.setPixelSize(10);
        term->SetTermFont(font);
        term->SetAutoSize(true);
        term->SetComPort(ports.back().get());
        term->OnStrRecieved = [&blocks, &totalBlocks, i](TComponent*, std::string&) {
            ++blocks[size_t(i)];
            ++totalBlocks;
        };
        grid->addWidget(term, 1 + i / 2, i % 2);
        terms.push_back(term);
    }
    window.show();
    for (auto& port : ports) {
        port->SetConnected(true);
        ASSERT_TRUE(port->Connected());
    }

    const std::string text = FloodText();
    std::vector<std::unique_ptr<Flood>> floods;
    for (auto& pty : ptys)
        floods.push_back(std::make_unique<Flood>(pty->Master(), text));
    // Every terminal is receiving before anything is asked of the loop.
    ASSERT_TRUE(WaitFor([&] {
        for (int n : blocks)
            if (n < 4) return false;
        return true;
    }));

    for (int round = 0; round < 3; ++round) {
        const int before = totalBlocks;
        int atTimer = -1, atKey = -1;
        QTimer::singleShot(0, &window, [&] { atTimer = totalBlocks; });
        struct KeyWatch : QObject {
            int& at;
            const int& total;
            KeyWatch(int& at, const int& total) : at(at), total(total) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::KeyPress) at = total;
                return false;
            }
        } watch(atKey, totalBlocks);
        edit->installEventFilter(&watch);
        QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        ASSERT_TRUE(WaitFor([&] { return atTimer >= 0 && atKey >= 0; }));
        edit->removeEventFilter(&watch);
        EXPECT_LE(atTimer - before, kMostBlocksBeforeTurn) << "round " << round;
        EXPECT_LE(atKey - before, kMostBlocksBeforeTurn) << "round " << round;
    }
    // A port closed while the others flood: its event thread ends, and the close returns.
    ports[0]->SetConnected(false);
    EXPECT_FALSE(ports[0]->Connected());
    for (size_t i = 1; i < floods.size(); ++i)
        EXPECT_TRUE(floods[i]->Running()) << "the flood ended before the loop got round";
    // The flood went on meanwhile, and the screens show it.
    for (TComTerminal* term : terms)
        EXPECT_NE(term->Grid().GetCell(1, term->Rows() - 1).CellChar, 0);

    for (auto& flood : floods)
        flood->Stop();
    for (auto& port : ports)
        port->SetConnected(false);
}

} // namespace
