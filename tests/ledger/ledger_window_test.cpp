// The real window, offscreen, on a ledger stored for the user: the device gets the ledger's
// address in mac.txt's bytes, and a server that does not answer never freezes the window.
// With several slots they draw from it as one station.
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "LedgerDatabase.h"
#include "app/MainForm.h"
#include "app/WindowRig.h"
#include "ledger/ConnInfo.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerSettings.h"
#include "ledger/LedgerStation.h"
#include "platform/ErrorDisplay.h"
#include "platform/HostName.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "station/StationSlot.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/ReceivedText.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kTail = "\r\nCONFIG=1\r\n";

class LedgerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 99);
        dir_.Write("mac.txt", "00AABBCCDDEE" + kTail);
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        setenv("XDG_STATE_HOME", state_.Path().c_str(), 1); // the journals of this test
        setenv("MAC_WRITER_JOURNAL_DIR", (state_.Path() + "/mac-writer").c_str(), 1);
        OverrideProgramFolder(dir_.Path());
        cport::InstallQtMainThread();
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { errors_.push_back(m); });
    }
    void TearDown() override {
        form_.reset();
        cport::SetErrorDisplay(previousDisplay_);
        OverrideProgramFolder("");
    }
    // The device's port and the ledger stored as a user would have them (`extra`: more of the
    // settings file), then the window.
    void Open(const std::string& device, const std::string& extra = {}) {
        std::filesystem::create_directories(dir_.File("config/mac-writer"));
        dir_.Write(
            "config/mac-writer/HKEY_LOCAL_MACHINE.reg",
            "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + device +
                "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
                "\"FlowControl\"=\"None\"\n" +
                extra);
        if (extra.empty()) StoreLedgerSettings({conninfo_, "line", "bench1", 1, {1000, 1000}});
        form_ = std::make_unique<TMainForm>();
        received_ = std::make_unique<cport::test::ReceivedText>(*form_->ComDataPacket1);
        form_->show();
        ASSERT_TRUE(WaitUntil([this] { return form_->ComPort->Connected(); }, 5000));
    }
    std::string Log() const { return form_->RichEdit1->toPlainText().toStdString(); }
    // Until the window has taken in the n-th banner of the device: ready for the next press.
    bool BannerSeen(size_t n) {
        return WaitUntil([&] { return received_->Count("simulated device") >= n; });
    }

    std::string conninfo_;
    TempDir dir_, state_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<cport::test::ReceivedText> received_;
    std::vector<std::string> errors_;
    cport::ErrorDisplay previousDisplay_;
};

TEST_F(LedgerWindowTest, ThePressSendsTheLedgersAddressAndTheLogNamesTheLedger) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--length", QString::number(12 + kTail.size())});
    Open(devsim.Path());
    EXPECT_EQ(Log().substr(0, Log().find('\n')),
              "Ledger " + DescribeConnInfo(conninfo_) + ", range line, station bench1, lease 1");
    EXPECT_NE(Log().find("Read mac.txt"), std::string::npos) << Log();
    ASSERT_TRUE(BannerSeen(1));
    form_->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122000000");
    ASSERT_TRUE(
        WaitUntil([&] { return form_->PanelText(2).toStdString() == "MAC address = --:--:--:--:--:--"; }));
    ASSERT_TRUE(BannerSeen(2));
    form_->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address", 2), "address 001122000001");
    EXPECT_EQ(dir_.Read("mac.txt"), "00AABBCCDDEE" + kTail);
    ASSERT_TRUE(WaitUntil([&] { return TLedger(OwnerConnInfo(conninfo_)).Ranges()[0].counts.sent == 2; }));
    EXPECT_EQ(TLedger(OwnerConnInfo(conninfo_)).Find(kBase).row->station, "bench1");
    EXPECT_TRUE(errors_.empty());
}

TEST_F(LedgerWindowTest, ASilentServerSendsNothingAndTheWindowKeepsRunning) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "1", "--length", QString::number(12 + kTail.size())});
    Open(devsim.Path());
    ASSERT_TRUE(BannerSeen(1));
    // The server process serving the window stops answering: the press waits out the
    // statement timeout.
    TLedger other(OwnerConnInfo(conninfo_));
    TPgResult backends =
        other.Session().Run("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                            "AND pid <> pg_backend_pid()");
    ASSERT_EQ(backends.Rows(), 1);
    pid_t backend = pid_t(backends.Int(0, 0));
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    form_->ToolButton1->click();
    ::kill(backend, SIGCONT);
    EXPECT_GE(ticks, 5) << "the event loop ran while the ledger was awaited";
    EXPECT_NE(Log().find("Error : Nothing sent. "), std::string::npos) << Log();
    EXPECT_EQ(devsim.Count("S"), 0);
    EXPECT_NE(Log().find("did not answer within 1000 ms"), std::string::npos) << Log();
    // The message box follows once the press has returned.
    ASSERT_TRUE(WaitUntil([&] { return !errors_.empty(); }));
    EXPECT_NE(errors_.front().find("did not answer"), std::string::npos) << errors_.front();
}

// A ledger setting that exists but cannot be read stops "MAC입력" (nothing is sent, the log
// says why) instead of falling back to mac.txt; once mended, the next press uses the
// ledger; and with the ledger dropped (`ledger use none`), mac.txt alone again.
TEST_F(LedgerWindowTest, AnUnreadableLedgerSettingStopsThePressAndTheSourceFollowsTheSettings) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "3", "--length", QString::number(12 + kTail.size())});
    Open(devsim.Path(), "\n" + cport::test::ProgramSection() + "\n\"LedgerConnection\"=\"" + conninfo_ +
                            "\"\n\"LedgerRange\"=\"line\"\n\"LedgerLease\"=\"many\"\n");
    EXPECT_NE(Log().find("Error : The ledger setting cannot be used (the setting cannot be read: "),
              std::string::npos)
        << Log();
    ASSERT_TRUE(BannerSeen(1));
    form_->ToolButton1->click();
    EXPECT_NE(Log().find("Error : Nothing sent. The ledger setting cannot be used"), std::string::npos)
        << Log();
    EXPECT_EQ(devsim.Count("S"), 0);

    StoreLedgerSettings({conninfo_, "line", "bench1", 1, {1000, 1000}}); // mended
    form_->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122000000");
    EXPECT_NE(Log().find("Ledger " + DescribeConnInfo(conninfo_)), std::string::npos) << Log();

    TLedgerSettings none = LoadLedgerSettings();
    none.conninfo.clear(); // ledger use none
    StoreLedgerSettings(none);
    ASSERT_TRUE(WaitUntil([&] { return form_->Exchange().State() != TExchangeState::AwaitingAnswer; }));
    ASSERT_TRUE(BannerSeen(2));
    form_->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address", 2), "address 00AABBCCDDEE");
    ASSERT_TRUE(WaitUntil([&] { return dir_.Read("mac.txt") == "00AABBCCDDEF" + kTail; }));
}

} // namespace

// A window that once ran under its host's name alone is now named with its port: it takes
// over the journal its old name left, says so, and goes on with that journal's lease.
TEST_F(LedgerWindowTest, AJournalUnderTheOldNameIsTakenOver) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "1", "--length", QString::number(12 + kTail.size())});
    const std::string journals = state_.Path() + "/mac-writer";
    std::filesystem::create_directories(journals);
    {
        TLedgerStation old({conninfo_, "line", "", 3, {1000, 1000}}, cport::HostName(), journals);
        old.Open();
        ASSERT_EQ(old.Take("/dev/pts/0"), kBase);
        ASSERT_FALSE(old.Finish(TLedgerOutcome::loSent, 24, 24, ""));
    } // stopped as by a crash: the rest of its lease of three stays with the old name
    Open(devsim.Path(), "\n" + cport::test::ProgramSection() + "\n\"LedgerConnection\"=\"" + conninfo_ +
                            "\"\n\"LedgerRange\"=\"line\"\n");
    EXPECT_NE(Log().find("Warning : The journal " + journals + "/" + JournalFileName(cport::HostName()) +
                         " of station " + cport::HostName()),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("is taken over as " + journals + "/" +
                         JournalFileName(cport::HostName() + ":" + devsim.Path().substr(5))),
              std::string::npos)
        << Log();
    EXPECT_FALSE(std::filesystem::exists(journals + "/" + JournalFileName(cport::HostName())));
    ASSERT_FALSE(devsim.WaitFor("banner").empty());
    form_->ToolButton1->click();
    // The window's lease of one reserves at each press; the old lease is its own now (said
    // in the log) and goes back at the close, never out again while it may be in a device.
    EXPECT_NE(Log().find("2 addresses left of the lease"), std::string::npos) << Log();
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122000003") << Log();
    EXPECT_EQ(Log().find("onflict"), std::string::npos) << Log();
}

// Three slot panels on a ledger: one station name for all of them, each device its own
// address of the ledger, every one "sent" there; the reserved lines name their slot.
TEST_F(LedgerWindowTest, SlotsDrawFromTheLedgerAsOneStation) {
    std::vector<std::unique_ptr<cport::test::PtyPair>> ptys;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        ptys.push_back(std::make_unique<cport::test::PtyPair>());
        paths.push_back(ptys.back()->Path());
    }
    GridRig rig(paths, "00AABBCCDDEE" + kTail,
                "\"LedgerConnection\"=\"" + conninfo_ + "\"\n\"LedgerRange\"=\"line\"\n");
    ASSERT_EQ(rig.form->Grid->Connected(), 3) << rig.Log();
    const std::string name = rig.Panel(1).Slot().StationName(); // no name stored: slot 1's port's
    EXPECT_EQ(rig.Panel(3).Slot().StationName(), name);
    EXPECT_TRUE(
        rig.LogHas("Ledger " + DescribeConnInfo(conninfo_) + ", range line, station " + name + ", lease 1"))
        << rig.Log();
    std::set<std::string> given;
    for (int round = 0; round < 2; ++round) {
        rig.form->ToolButton1->click();
        for (auto& p : ptys)
            ASSERT_EQ(GridRig::Receive(*p, 1), "S") << rig.Log();
        for (auto& p : ptys) {
            p->Send("R");
            const std::string data = GridRig::Receive(*p, 12 + kTail.size());
            EXPECT_EQ(data.substr(12), kTail);
            given.insert(data.substr(0, 12));
        }
        for (int n = 1; n <= 3; ++n)
            ASSERT_TRUE(WaitUntil([&] { return rig.State(n) == "PASS"; })) << n << "\n" << rig.Log();
    }
    EXPECT_EQ(given.size(), 6u);
    for (const std::string& a : given)
        EXPECT_EQ(a.substr(0, 6), "001122") << a;
    size_t sent = 0;
    for (const auto& row : LedgerRows(OwnerConnInfo(conninfo_))) {
        EXPECT_EQ(row[3], name);
        sent += row[2] == "sent";
    }
    EXPECT_EQ(sent, 6u);
    std::set<std::string> named;
    for (const auto& line : rig.Record()) {
        EXPECT_EQ(line[1], name) << line[3] << " " << line[4];
        if (line[4] == "reserved") named.insert(line[7]);
    }
    EXPECT_EQ(named, (std::set<std::string>{"slot=1", "slot=2", "slot=3"}));
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}
