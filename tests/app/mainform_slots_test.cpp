// The window with several slots: four panels on four ptys the test plays, pressed one by one,
// from the toolbar, from the keyboard and by their consoles; a port unplugged while the others
// program; the slot count's setting; eight consoles under a flood.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/WindowRig.h"
#include "controls/ComTerminal.h"
#include "port/SlotSettings.h"
#include "support/HotPlug.h"

using cport::test::PluggedPty;
using cport::test::PtyPair;

namespace {

const std::string kTail = "\r\nconfig-data-for-the-device\r\n";
const std::string kFile = "001122AABBCC" + kTail;
const char* const kGrey = "#707070";
const char* const kBlue = "#1f5fbf";
const char* const kGreen = "#1e8c2e";
const char* const kRed = "#c62020";
const char* const kAway = "#9a9a9a";

std::vector<std::string> Paths(const std::vector<std::unique_ptr<PtyPair>>& ptys) {
    std::vector<std::string> paths;
    for (const auto& p : ptys)
        paths.push_back(p->Path());
    return paths;
}

std::vector<std::unique_ptr<PtyPair>> Ptys(int n) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    for (int i = 0; i < n; ++i)
        ptys.push_back(std::make_unique<PtyPair>());
    return ptys;
}

// The device's side of one exchange after its "S": "R", then the configuration data.
std::string Answer(PtyPair& device) {
    device.Send("R");
    return GridRig::Receive(device, kFile.size());
}

std::string Addresses(const std::string& data) {
    return data.substr(0, 12);
}

} // namespace

TEST(MainFormSlots, PressesPerSlotFromTheKeyboardAndForAllWithStatesAndColours) {
    auto ptys = Ptys(4);
    GridRig rig(Paths(ptys), kFile);
    ASSERT_NE(rig.form->Grid, nullptr);
    ASSERT_EQ(rig.form->Grid->Count(), 4);
    ASSERT_EQ(rig.form->Grid->Connected(), 4) << rig.Log();
    EXPECT_EQ(rig.form->PanelText(0).toStdString(), " 연결 4/4");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(rig.State(n), "WAITING");
        EXPECT_EQ(rig.Colour(n), kGrey);
        EXPECT_EQ(rig.Panel(n).PortBox->currentText().toStdString(), ptys[n - 1]->Path());
        EXPECT_GE(rig.Panel(n).StateText->font().pointSizeF(), 24.0);
    }

    // Slot 2's own button: only its device hears "S".
    rig.Panel(2).PressButton->click();
    ASSERT_EQ(GridRig::Receive(*ptys[1], 1), "S");
    EXPECT_EQ(rig.State(2), "RUNNING");
    EXPECT_EQ(rig.Colour(2), kBlue);
    const std::string first = Answer(*ptys[1]);
    EXPECT_EQ(first, kFile);
    ASSERT_TRUE(WaitUntil([&] { return rig.State(2) == "PASS"; })) << rig.Log();
    EXPECT_EQ(rig.Detail(2), "00:11:22:AA:BB:CC");
    EXPECT_EQ(rig.Colour(2), kGreen);
    EXPECT_TRUE(rig.LogHas("[2] MAC address sent: 00:11:22:AA:BB:CC")) << rig.Log();
    for (int n : {1, 3, 4}) {
        EXPECT_EQ(GridRig::Receive(*ptys[n - 1], 1, 200), "") << "slot " << n;
        EXPECT_EQ(rig.State(n), "WAITING");
    }

    // The toolbar presses every ready slot; each device gets an address of its own.
    rig.form->ToolButton1->click();
    std::set<std::string> given{Addresses(first)};
    for (auto& p : ptys)
        ASSERT_EQ(GridRig::Receive(*p, 1), "S");
    for (auto& p : ptys)
        given.insert(Addresses(Answer(*p)));
    EXPECT_EQ(given.size(), 5u);
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(WaitUntil([&] { return rig.State(n) == "PASS"; })) << n << "\n" << rig.Log();
        EXPECT_EQ(rig.Colour(n), kGreen);
    }
    EXPECT_TRUE(rig.form->PanelText(2).startsWith("Programmed 5, failed 0 since "))
        << rig.form->PanelText(2).toStdString();

    // Ctrl+3 presses slot 3; its device never answers: FAIL with the reason, kept until the next device.
    rig.form->activateWindow();
    QTest::keyClick(rig.form.get(), Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(GridRig::Receive(*ptys[2], 1), "S");
    for (int n : {1, 2, 4})
        EXPECT_EQ(GridRig::Receive(*ptys[n - 1], 1, 200), "") << "slot " << n;
    ASSERT_TRUE(WaitUntil([&] { return rig.State(3) == "FAIL"; }, 10000)) << rig.Log();
    EXPECT_EQ(rig.Detail(3), "No Serial response");
    EXPECT_EQ(rig.Colour(3), kRed);
    EXPECT_TRUE(rig.LogHas("[3] Error : No Serial response")) << rig.Log();
    EXPECT_TRUE(rig.form->PanelText(2).startsWith("Programmed 5, failed 1 since "));
    EXPECT_EQ(rig.State(1), "PASS");
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();

    // Every address in a device is on record as sent, each by its own slot's port.
    std::set<std::string> sent;
    for (const auto& line : rig.Record())
        if (line.size() > 4 && line[4] == "sent") sent.insert(line[3]);
    EXPECT_EQ(sent, given);
}

TEST(MainFormSlots, EachSlotsConsoleTriggersOnlyItself) {
    auto ptys = Ptys(4);
    GridRig rig(Paths(ptys), kFile,
                "\"SlotTrigger1\"=\"^board A ready\"\n\"SlotTrigger3\"=\"^board C ready\"\n");
    ASSERT_EQ(rig.form->Grid->Connected(), 4) << rig.Log();
    EXPECT_EQ(rig.Panel(1).TriggerEdit->text().toStdString(), "^board A ready");
    EXPECT_TRUE(rig.Panel(2).TriggerEdit->text().isEmpty());

    // Slot 3's pattern on slot 1's console, and slot 2 without one: nothing.
    ptys[0]->Send("board C ready\r\n");
    ptys[1]->Send("board A ready\r\n");
    ptys[2]->Send("board C ready\r\n");
    ASSERT_EQ(GridRig::Receive(*ptys[2], 1), "S");
    EXPECT_EQ(GridRig::Receive(*ptys[0], 1, 300), "");
    EXPECT_EQ(GridRig::Receive(*ptys[1], 1, 100), "");
    // While slot 3 waits for its answer its line starts nothing more.
    ptys[2]->Send("board C ready\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        return rig.LogHas("[3] console line \"board C ready\" during an exchange was ignored");
    })) << rig.Log();
    EXPECT_EQ(Answer(*ptys[2]), kFile);
    ASSERT_TRUE(WaitUntil([&] { return rig.State(3) == "PASS"; })) << rig.Log();

    // A pattern typed into slot 4 takes effect at once and is remembered.
    rig.Panel(4).TriggerEdit->setText("login:");
    emit rig.Panel(4).TriggerEdit->editingFinished();
    EXPECT_EQ(cport::StoredSlotTrigger(4), "login:");
    ptys[3]->Send("device login: \r\n");
    ASSERT_EQ(GridRig::Receive(*ptys[3], 1), "S");
    EXPECT_EQ(Answer(*ptys[3]), "001122AABBCD" + kTail);

    // A pattern that is none is refused, and the last one stays.
    rig.Panel(4).TriggerEdit->setText("([");
    emit rig.Panel(4).TriggerEdit->editingFinished();
    EXPECT_TRUE(rig.LogHas("[4] Error : the console trigger \"([\" is not a pattern")) << rig.Log();
    EXPECT_EQ(cport::StoredSlotTrigger(4), "login:");
}

TEST(MainFormSlots, APortUnpluggedGreysItsPanelWhileTheOthersProgramAndComesBack) {
    TempDir folder;
    PluggedPty away(folder.File("usb-Adapter-2"));
    auto ptys = Ptys(3);
    GridRig rig({ptys[0]->Path(), away.Link(), ptys[1]->Path(), ptys[2]->Path()}, kFile);
    ASSERT_EQ(rig.form->Grid->Connected(), 4) << rig.Log();

    rig.form->ToolButton1->click();
    ASSERT_EQ(GridRig::Receive(*away, 1), "S");
    for (auto& p : ptys)
        ASSERT_EQ(GridRig::Receive(*p, 1), "S");
    away.Unplug(); // before its answer: nothing of its address went out
    ASSERT_TRUE(WaitUntil([&] { return !rig.Panel(2).Connected(); })) << rig.Log();
    for (auto& p : ptys)
        EXPECT_EQ(Answer(*p).size(), kFile.size());
    for (int n : {1, 3, 4})
        ASSERT_TRUE(WaitUntil([&] { return rig.State(n) == "PASS"; })) << n << "\n" << rig.Log();
    EXPECT_TRUE(rig.LogHas("[2] Serial port lost: " + away.Link() + "; waiting for it to come back"))
        << rig.Log();
    EXPECT_EQ(rig.State(2), "FAIL");
    EXPECT_EQ(rig.Colour(2), kAway);
    EXPECT_FALSE(rig.Panel(2).PressButton->isEnabled());
    EXPECT_EQ(rig.form->PanelText(0).toStdString(), " 연결 3/4");

    // The toolbar leaves the slot that is away alone; its keyboard press sends nothing and says so.
    QTest::keyClick(rig.form.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(rig.LogHas("[2] Error : Nothing sent. The port " + away.Link() +
                           " is away (unplugged); press again once it is back"))
        << rig.Log();

    away.Plug();
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel(2).Connected(); }, 10000)) << rig.Log();
    EXPECT_TRUE(rig.LogHas("[2] Serial port back: " + away.Link() + ", reconnected")) << rig.Log();
    EXPECT_TRUE(rig.Panel(2).PressButton->isEnabled());
    rig.Panel(2).PressButton->click();
    ASSERT_EQ(GridRig::Receive(*away, 1), "S");
    const std::string data = Answer(*away);
    ASSERT_TRUE(WaitUntil([&] { return rig.State(2) == "PASS"; })) << rig.Log();
    // The address given back when the port went is the one its next device gets.
    std::string givenBack;
    for (const auto& line : rig.Record())
        if (line.size() > 4 && line[4] == "given-back") givenBack = line[3];
    EXPECT_EQ(Addresses(data), givenBack) << rig.Log();
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

// The stored count: 2 to 8 make the grid; another value is refused with a message and the
// designed window is used. The menu stores a new count for the next start.
TEST(MainFormSlots, TheSlotCountSetting) {
    const struct {
        const char* stored;
        bool grid;
        bool refused;
    } cases[] = {{"dword:00000001", false, false},
                 {"dword:00000009", false, true},
                 {"dword:00000000", false, true},
                 {"\"four\"", false, true},
                 {"dword:00000002", true, false}};
    auto ptys = Ptys(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WindowRig rig(ptys[0]->Path(), kFile,
                      std::string("\"Slots\"=") + c.stored + "\n\"SlotPort2\"=\"" + ptys[1]->Path() + "\"\n");
        EXPECT_EQ(rig.form->Grid != nullptr, c.grid);
        const bool said = rig.Log().find("is not one of 1 to 8; one slot is used") != std::string::npos;
        EXPECT_EQ(said, c.refused) << rig.Log();
        if (c.refused) {
            ASSERT_TRUE(WaitUntil([&] { return !rig.errors.empty(); }));
            EXPECT_NE(rig.errors.front().find("one slot is used"), std::string::npos);
        }
        ASSERT_NE(rig.form->SlotsMenu, nullptr);
        rig.form->findChild<QAction*>("Slots4")->trigger();
        EXPECT_EQ(cport::StoredSlotCount().count, 4);
    }
}

// SIGTERM closes the window as its close button does, for every slot: each press still awaiting
// its answer gives its address back and the record says why; the devices programmed keep theirs.
TEST(MainFormSlots, AStopSignalGivesBackEveryPressAwaitingItsAnswer) {
    auto ptys = Ptys(4);
    GridRig rig(Paths(ptys), kFile);
    ASSERT_EQ(rig.form->Grid->Connected(), 4) << rig.Log();
    rig.form->ToolButton1->click();
    for (auto& p : ptys)
        ASSERT_EQ(GridRig::Receive(*p, 1), "S");
    std::set<std::string> programmed;
    for (int n : {1, 3})
        programmed.insert(Addresses(Answer(*ptys[n - 1])));
    for (int n : {1, 3})
        ASSERT_TRUE(WaitUntil([&] { return rig.State(n) == "PASS"; })) << rig.Log();
    rig.form->StopBySignal("SIGTERM");
    rig.form->close();

    std::set<std::string> sent, givenBack;
    for (const auto& line : rig.Record()) {
        if (line.size() < 8) continue;
        if (line[4] == "sent") sent.insert(line[3]);
        if (line[4] == "given-back") {
            givenBack.insert(line[3]);
            EXPECT_EQ(line[7], "stopped by SIGTERM before the answer");
        }
    }
    EXPECT_EQ(sent, programmed);
    EXPECT_EQ(givenBack.size(), 2u);
    for (const std::string& a : givenBack)
        EXPECT_EQ(programmed.count(a), 0u) << a;
}

// The longest texts a panel shows fit its widgets with eight slots, in a window that fits 1024 x 768.
TEST(MainFormSlots, EightPanelsFitWithoutClippedText) {
    auto ptys = Ptys(8);
    GridRig rig(Paths(ptys), kFile);
    ASSERT_EQ(rig.form->Grid->Count(), 8);
    ASSERT_EQ(rig.form->Grid->Connected(), 8) << rig.Log();
    EXPECT_EQ(rig.form->PanelText(0).toStdString(), " 연결 8/8");
    EXPECT_LE(rig.form->frameGeometry().width(), 1024);
    EXPECT_LE(rig.form->frameGeometry().height(), 768);
    const struct {
        const char* headline;
        const char* detail;
    } texts[] = {{"RUNNING", ""},
                 {"PASS", "00:11:22:AA:BB:CC\nSN-0123456789AB"},
                 {"FAIL", "No Serial response"},
                 {"FAIL", "The port is not open: connect it with 연결"},
                 {"WAITING", ""}};
    for (const auto& t : texts) {
        for (int n = 1; n <= 8; ++n) {
            TSlotPanel& panel = rig.Panel(n);
            panel.StateText->setText(QString::fromUtf8(t.headline));
            panel.DetailText->setText(QString::fromUtf8(t.detail));
        }
        QApplication::processEvents();
        for (int n = 1; n <= 8; ++n) {
            TSlotPanel& panel = rig.Panel(n);
            SCOPED_TRACE(std::to_string(n) + ": " + t.headline + " " + t.detail);
            const QRect state = panel.StateText->contentsRect();
            const QFontMetrics big(panel.StateText->font());
            EXPECT_LE(big.horizontalAdvance(panel.StateText->text()), state.width());
            EXPECT_LE(big.height(), state.height());
            const QLabel* detail = panel.DetailText;
            EXPECT_LE(detail->heightForWidth(detail->contentsRect().width()),
                      detail->contentsRect().height());
            const QFontMetrics small(detail->font());
            for (const QString& word : detail->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                EXPECT_LE(small.horizontalAdvance(word), detail->contentsRect().width())
                    << word.toStdString();
            EXPECT_LE(panel.PressButton->sizeHint().width(), panel.PressButton->width());
            EXPECT_TRUE(rig.form->Grid->rect().contains(panel.geometry()));
            EXPECT_GE(panel.Console->height(), 40);
        }
    }
    rig.form->grab().save("slots-8.png");
}

// Eight consoles flooded at once: menus open and buttons answer while the flood goes on.
TEST(MainFormSlots, EightFloodedConsolesKeepTheWindowAnswering) {
    auto ptys = Ptys(8);
    GridRig rig(Paths(ptys), kFile);
    ASSERT_EQ(rig.form->Grid->Connected(), 8) << rig.Log();
    // Writes never wait for the window: the test's thread joins the flood while the window is not reading.
    for (auto& p : ptys)
        fcntl(p->Master(), F_SETFL, fcntl(p->Master(), F_GETFL) | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::atomic<long> bytes{0};
    std::thread flood([&] {
        std::string chunk;
        for (int i = 0; i < 40; ++i)
            chunk += "\x1b[32mflood\x1b[0m line " + std::to_string(i) + " of the device's console output\r\n";
        while (!stop) {
            for (auto& p : ptys) {
                pollfd out{p->Master(), POLLOUT, 0};
                if (poll(&out, 1, 5) <= 0) continue;
                const ssize_t n = write(p->Master(), chunk.data(), chunk.size());
                if (n > 0) bytes += n;
            }
        }
    });
    struct Join {
        std::thread& t;
        std::atomic<bool>& stop;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{flood, stop};
    // A loop the flood starves never comes back to look at any deadline: this one ends the test then.
    std::mutex watched;
    std::condition_variable over;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watched);
        if (!over.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
            std::fprintf(stderr, "the window's event loop was held by the flood for 120 s\n");
            std::_Exit(1);
        }
    });
    struct Release {
        std::mutex& m;
        std::condition_variable& c;
        bool& done;
        std::thread& t;
        ~Release() {
            {
                std::lock_guard lock(m);
                done = true;
            }
            c.notify_all();
            t.join();
        }
    } release{watched, over, finished, watchdog};
    ASSERT_TRUE(WaitUntil([&] { return bytes > 200000; }, 20000));

    // Generous bounds, for a loaded machine: a loop the flood starves never gets there at all.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        bool ran = false;
        QTimer::singleShot(0, rig.form.get(), [&] { ran = true; });
        ASSERT_TRUE(WaitUntil([&] { return ran; }, 5000)) << "round " << round;
    }
    QMenu* configure = rig.form->menuBar()->findChild<QMenu*>("ConfigureC1");
    ASSERT_NE(configure, nullptr);
    QTimer::singleShot(0, configure, [&] { configure->popup(rig.form->mapToGlobal(QPoint(10, 10))); });
    ASSERT_TRUE(WaitUntil([&] { return configure->isVisible(); }, 5000));
    configure->hide();
    // A click that goes through the event queue reaches slot 5's device.
    QTimer::singleShot(0, rig.Panel(5).PressButton, [&] { rig.Panel(5).PressButton->click(); });
    EXPECT_EQ(GridRig::Receive(*ptys[4], 1, 5000), "S");
    const long before = bytes;
    ASSERT_TRUE(WaitUntil([&] { return bytes > before + 100000; }, 20000)) << "the consoles keep reading";
}

// "연결끊기" and "연결" act on every slot; a port chosen in a panel is remembered and opened.
TEST(MainFormSlots, TheToolbarConnectsEverySlotAndAPanelsPortIsRemembered) {
    auto ptys = Ptys(3);
    GridRig rig({ptys[0]->Path(), ptys[1]->Path()}, kFile);
    ASSERT_EQ(rig.form->Grid->Connected(), 2) << rig.Log();
    rig.form->TB_Disconnect->click();
    EXPECT_EQ(rig.form->Grid->Connected(), 0);
    EXPECT_EQ(rig.form->PanelText(0).toStdString(), " 연결 0/2");
    for (int n : {1, 2}) {
        EXPECT_EQ(rig.Colour(n), kAway);
        EXPECT_FALSE(rig.Panel(n).PressButton->isEnabled());
    }
    rig.form->ToolButton1->click(); // no slot is ready: nothing is sent, nothing is kept
    rig.form->TB_connect->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.form->Grid->Connected() == 2; })) << rig.Log();
    EXPECT_EQ(GridRig::Receive(*ptys[0], 1, 300), "");
    EXPECT_EQ(rig.Colour(1), kGrey);

    // "연결" again while slot 1 waits for its answer: the slot at work is not interrupted.
    rig.Panel(1).PressButton->click();
    ASSERT_EQ(GridRig::Receive(*ptys[0], 1), "S");
    rig.form->TB_connect->click();
    EXPECT_EQ(Answer(*ptys[0]), kFile);
    ASSERT_TRUE(WaitUntil([&] { return rig.State(1) == "PASS"; })) << rig.Log();

    // Slot 2 moves to the third device: typed in, as a name not in the list would be.
    QComboBox* box = rig.Panel(2).PortBox;
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QString::fromStdString(ptys[2]->Path()));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(cport::StoredSlotPort(2), ptys[2]->Path());
    ASSERT_TRUE(rig.Panel(2).Connected()) << rig.Log();
    EXPECT_EQ(rig.Panel(2).Port().Port(), ptys[2]->Path());
    rig.Panel(2).PressButton->click();
    EXPECT_EQ(GridRig::Receive(*ptys[2], 1), "S");
    EXPECT_EQ(GridRig::Receive(*ptys[1], 1, 200), "");
}
