// Real stations (mac-station) on simulated devices on ptys, a real server behind the fault
// proxy, and the operator's release: the line events that used to put one address into two
// devices, now each ending with every address in one device at most, and every conflict on
// standard error, in the record, and in the exit status.
#include <QStringList>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerStation.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/PgFaultProxy.h"
#include "support/StationProcess.h"

using ::testing::HasSubstr;

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kMacTxt = "000000000000\r\nCONFIG=1\r\n";
const QString kLength = QString::number(kMacTxt.size());

class LedgerStationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 999);
        proxy_ = std::make_unique<PgFaultProxy>(PgServer::Shared().SocketFolder(), PgServer::Shared().Port());
    }

    struct Station {
        StationRig rig{kMacTxt};
        std::unique_ptr<DevSimProcess> device;
        std::unique_ptr<StationProcess> process;
    };

    // A device of `count` in a row answering after `delayMs`, and the station on it.
    void Start(Station& s, const std::string& name, int lease, int count, int delayMs = 0) {
        if (!s.device)
            s.device = std::make_unique<DevSimProcess>(
                DEVSIM_PATH, QStringList{"--count", QString::number(count), "--delay",
                                         QString::number(delayMs), "--no-banner", "--length", kLength,
                                         "--log", QString::fromStdString(s.rig.DeviceLog())});
        s.process = std::make_unique<StationProcess>(
            MAC_STATION_PATH,
            QStringList{"--port", QString::fromStdString(s.device->Path()), "--mac-file",
                        QString::fromStdString(s.rig.MacFile()), "--trigger", "enter", "--timeout", "30000",
                        "--ledger",
                        QString::fromStdString(proxy_->ConnInfo(DatabaseOf(conninfo_), "station")), "--range",
                        "line", "--station", QString::fromStdString(name), "--lease", QString::number(lease)},
            s.rig.ConfigHome());
        ASSERT_TRUE(s.process->WaitForError("port " + s.device->Path() + " open")) << s.process->Errors();
    }
    // Presses n times, each after the last one's answer line; returns the addresses sent.
    std::vector<std::string> Press(Station& s, int n) {
        std::vector<std::string> sent;
        size_t before = s.process->Lines().size();
        for (int i = 1; i <= n; ++i) {
            s.process->Input("\n");
            std::string line = s.process->WaitForLine(int(before) + i, 20000);
            EXPECT_THAT(line, HasSubstr("\"outcome\":\"sent\"")) << s.process->Errors();
            if (line.size() > 24) sent.push_back(line.substr(12, 12));
        }
        return sent;
    }
    // Every address a device received, once; fails on one received twice.
    void Admit(const Station& s) {
        std::ifstream in(s.rig.DeviceLog());
        for (std::string a; std::getline(in, a);)
            EXPECT_TRUE(devices_.insert(a).second) << a << " reached a second device";
    }
    static bool RecordHasConflict(const Station& s, const std::string& text) {
        for (const auto& line : s.rig.Record())
            if (line.size() >= 8 && line[4] == "conflict" && line[7].find(text) != std::string::npos)
                return true;
        return false;
    }
    void Release(const std::string& name) { TLedger(OwnerConnInfo(conninfo_)).Release(name); }

    std::string conninfo_;
    std::unique_ptr<PgFaultProxy> proxy_;
    std::set<std::string> devices_;
};

// Released while dead (killed after one device, lease 5), then started again: the lease its
// journal still holds is not used; it says so, records it, and ends with status 1.
TEST_F(LedgerStationsTest, ReleasedWhileDeadThenStartedAgain) {
    Station a, b;
    Start(a, "A", 5, 3);
    Press(a, 1);
    a.process->Signal(SIGKILL);
    EXPECT_EQ(a.process->Exit(), -1);
    Release("A");
    Start(b, "B", 2, 2);
    Press(b, 2);
    Start(a, "A", 5, 3);
    EXPECT_TRUE(a.process->WaitForError("Warning : Ledger conflict: ")) << a.process->Errors();
    EXPECT_THAT(a.process->Errors(), HasSubstr("is no longer its in the ledger"));
    Press(a, 2);
    a.process->CloseInput();
    b.process->CloseInput();
    EXPECT_EQ(a.process->Exit(), 1) << a.process->Errors();
    EXPECT_EQ(b.process->Exit(), 0) << b.process->Errors();
    EXPECT_TRUE(RecordHasConflict(a, "is no longer its in the ledger"));
    Admit(a);
    Admit(b);
    EXPECT_EQ(devices_.size(), 5u);
}

// Frozen right after "S" and released as dead (lease 5): B programs five, none of A's; A
// resumes, finishes its send, finds its name gone, programs nothing more and ends with 1.
TEST_F(LedgerStationsTest, AFrozenStationReleasedAsDead) {
    Station a, b;
    Start(a, "A", 5, 2, 1500);
    a.process->Input("\n");
    ASSERT_EQ(a.device->WaitFor("S"), "S");
    a.process->Signal(SIGSTOP);
    Release("A");
    Start(b, "B", 5, 5);
    Press(b, 5);
    a.process->Signal(SIGCONT);
    EXPECT_THAT(a.process->WaitForLine(1, 20000), HasSubstr("\"outcome\":\"sent\""));
    EXPECT_TRUE(a.process->WaitForError("no longer gives the station name A")) << a.process->Errors();
    a.process->Input("\n");
    EXPECT_EQ(a.process->Exit(), 1) << a.process->Errors();
    EXPECT_EQ(a.process->Lines().size(), 1u) << "nothing after the name was gone";
    EXPECT_TRUE(RecordHasConflict(a, "no longer gives the station name A"));
    b.process->CloseInput();
    EXPECT_EQ(b.process->Exit(), 0) << b.process->Errors();
    Admit(a);
    Admit(b);
    EXPECT_EQ(devices_.size(), 6u);
}

// A second process with the same name: from another folder (another journal), and from a
// copy of the running station's journal (a cloned PC). Both are refused at start and say
// where the name is in use; the first goes on.
TEST_F(LedgerStationsTest, ASecondProcessWithTheSameNameIsRefused) {
    Station a;
    Start(a, "bench1:ttyUSB0", 5, 3);
    Press(a, 1);
    for (bool copyJournal : {false, true}) {
        Station clone;
        if (copyJournal) {
            const std::string journal = "config/state/mac-writer/" + JournalFileName("bench1:ttyUSB0");
            std::filesystem::create_directories(clone.rig.dir.File("config/state/mac-writer"));
            std::filesystem::copy_file(a.rig.dir.File(journal), clone.rig.dir.File(journal));
        }
        clone.device = std::make_unique<DevSimProcess>(DEVSIM_PATH, QStringList{"--no-banner"});
        clone.process = std::make_unique<StationProcess>(
            MAC_STATION_PATH,
            QStringList{"--port", QString::fromStdString(clone.device->Path()), "--mac-file",
                        QString::fromStdString(clone.rig.MacFile()), "--trigger", "now", "--ledger",
                        QString::fromStdString(proxy_->ConnInfo(DatabaseOf(conninfo_), "station")), "--range",
                        "line", "--station", "bench1:ttyUSB0", "--lease", "5"},
            clone.rig.ConfigHome());
        EXPECT_EQ(clone.process->Exit(), 2) << copyJournal;
        EXPECT_THAT(clone.process->Errors(), HasSubstr("The station name bench1:ttyUSB0 is in use at host "))
            << copyJournal;
        EXPECT_EQ(clone.device->Count("S"), 0);
    }
    Press(a, 2);
    a.process->CloseInput();
    EXPECT_EQ(a.process->Exit(), 0) << a.process->Errors();
    Admit(a);
}

// The return of the unused lease at a clean close is committed but its answer lost: B gets
// those addresses, and A, started again, never uses them.
TEST_F(LedgerStationsTest, ALostAnswerToTheReturnAtACleanClose) {
    Station a, b;
    Start(a, "A", 5, 3);
    Press(a, 1);
    proxy_->LoseAnswerTo("ledger_return(");
    a.process->CloseInput();
    a.process->Exit();
    EXPECT_EQ(proxy_->Lost(), 1) << a.process->Errors();
    proxy_->Pass();
    Start(b, "B", 4, 4);
    Press(b, 4);
    Start(a, "A", 5, 3);
    Press(a, 2);
    a.process->CloseInput();
    b.process->CloseInput();
    EXPECT_EQ(a.process->Exit(), 0) << a.process->Errors();
    EXPECT_EQ(b.process->Exit(), 0) << b.process->Errors();
    Admit(a);
    Admit(b);
    EXPECT_EQ(devices_.size(), 7u);
}

// A damaged field inside the journal (not a last line cut short) stops the station at its
// start, naming the file and the line; nothing is sent.
TEST_F(LedgerStationsTest, ADamagedJournalStopsTheStationAtItsStart) {
    Station a;
    Start(a, "A", 5, 3);
    Press(a, 1);
    a.process->CloseInput();
    ASSERT_EQ(a.process->Exit(), 0) << a.process->Errors();
    const std::string journal = "config/state/mac-writer/" + JournalFileName("A");
    std::string text = a.rig.dir.Read(journal);
    const size_t second = text.find('\n', text.find('\n') + 1) + 1;
    a.rig.dir.Write(journal, text.insert(second, "L,00112200000X,9\n"));

    Station again;
    again.device = std::make_unique<DevSimProcess>(DEVSIM_PATH, QStringList{"--no-banner"});
    again.process = std::make_unique<StationProcess>(
        MAC_STATION_PATH,
        QStringList{"--port", QString::fromStdString(again.device->Path()), "--mac-file",
                    QString::fromStdString(a.rig.MacFile()), "--trigger", "now", "--ledger",
                    QString::fromStdString(proxy_->ConnInfo(DatabaseOf(conninfo_), "station")), "--range",
                    "line", "--station", "A", "--lease", "5"},
        a.rig.ConfigHome());
    EXPECT_EQ(again.process->Exit(), 2);
    EXPECT_THAT(again.process->Errors(),
                HasSubstr(a.rig.dir.File(journal) + ":3: damaged entry, the address \"00112200000X\""));
    EXPECT_EQ(again.device->Count("S"), 0);
}

} // namespace
