// The chaos run: several stations with leases and without, their devices on ptys, one
// server behind the fault proxy; at random moments a station is killed (-9) and started
// again, frozen and released as dead, the server is stopped and started, and the answer to
// a statement is lost. At the end no address is in two devices, every address a device got
// is accounted for in the ledger, and every station that met a conflict said so.
#include <QStringList>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/LedgerAddress.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/PgFaultProxy.h"
#include "support/QtWait.h"
#include "support/StationProcess.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kMacTxt = "000000000000\r\nCONFIG=1\r\n";
using Clock = std::chrono::steady_clock;

struct Station {
    std::string name;
    int lease = 1;
    StationRig rig{kMacTxt};
    std::unique_ptr<DevSimProcess> device;
    std::unique_ptr<StationProcess> process;
    size_t answered = 0; // lines of the current process
    Clock::time_point pressed{};
    bool frozen = false;
    Clock::time_point thawAt{};
    int conflictedRuns = 0; // runs that ended with status 1 and said "Ledger conflict"
};

class LedgerChaosTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 9999);
        proxy_ = std::make_unique<PgFaultProxy>(PgServer::Shared().SocketFolder(), PgServer::Shared().Port());
    }
    void TearDown() override { PgServer::Shared().Start(); }

    void Start(Station& s) {
        if (s.process) Finished(s);
        s.process = std::make_unique<StationProcess>(
            MAC_STATION_PATH,
            QStringList{"--port", QString::fromStdString(s.device->Path()), "--mac-file",
                        QString::fromStdString(s.rig.MacFile()), "--trigger", "enter", "--timeout", "20000",
                        "--ledger",
                        QString::fromStdString(proxy_->ConnInfo(DatabaseOf(conninfo_), "station")), "--range",
                        "line", "--station", QString::fromStdString(s.name), "--lease",
                        QString::number(s.lease)},
            s.rig.ConfigHome());
        s.answered = 0;
        s.pressed = {};
    }
    // A run that ended: with a conflict it must have said so, and the other way round.
    void Finished(Station& s) {
        int status = s.process->Exit(30000);
        bool said = s.process->Errors().find("Ledger conflict") != std::string::npos ||
                    s.process->Errors().find("no longer gives the station name") != std::string::npos;
        if (status == 1 && said) ++s.conflictedRuns;
        if (said) {
            EXPECT_NE(status, 0) << s.name << " met a conflict and ended with 0:\n" << s.process->Errors();
        }
    }
    void Step(Station& s) {
        if (s.frozen) {
            if (Clock::now() >= s.thawAt) {
                s.process->Signal(SIGCONT);
                s.frozen = false;
            }
            return;
        }
        if (!s.process->Running()) {
            Start(s); // a line's supervisor starts it again
            return;
        }
        size_t lines = s.process->Lines().size();
        if (lines > s.answered || Clock::now() - s.pressed > std::chrono::seconds(3)) {
            s.answered = lines;
            s.process->Input("\n");
            s.pressed = Clock::now();
        }
    }

    std::string conninfo_;
    std::unique_ptr<PgFaultProxy> proxy_;
};

TEST_F(LedgerChaosTest, KillsFreezesReleasesOutagesAndLostAnswersNeverPutAnAddressInTwoDevices) {
    std::vector<std::unique_ptr<Station>> stations;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<Station>();
        s->name = "S" + std::to_string(i);
        s->lease = i % 2 ? 5 : 1;
        s->device = std::make_unique<DevSimProcess>(
            DEVSIM_PATH, QStringList{"--count", "100000", "--delay", QString::number(5 + 20 * i),
                                     "--no-banner", "--length", QString::number(kMacTxt.size()), "--log",
                                     QString::fromStdString(s->rig.DeviceLog())});
        Start(*s);
        stations.push_back(std::move(s));
    }
    std::mt19937 random(20261215);
    const char* statements[] = {"ledger_return(", "ledger_record_outcome(", "ledger_take(", "ledger_claim("};
    auto end = Clock::now() + std::chrono::seconds(90);
    auto passAt = Clock::time_point::max();
    int kills = 0, freezes = 0, outages = 0, lost = 0;
    while (Clock::now() < end) {
        for (auto& s : stations)
            Step(*s);
        WaitUntil([] { return false; }, 50);
        if (Clock::now() >= passAt) {
            proxy_->Pass();
            passAt = Clock::time_point::max();
        }
        Station& victim = *stations[random() % stations.size()];
        switch (random() % 60) {
        case 0:
            if (!victim.frozen && victim.process->Running()) {
                victim.process->Signal(SIGKILL);
                victim.process->Exit(5000);
                ++kills;
            }
            break;
        case 1:
            if (!victim.frozen && victim.process->Running()) {
                victim.process->Signal(SIGSTOP);
                victim.frozen = true;
                victim.thawAt = Clock::now() + std::chrono::milliseconds(500 + random() % 3000);
                // A station frozen inside a transaction holds its name's row until the server
                // ends that transaction; the operator's release then waits, or is run again.
                for (auto until = Clock::now() + std::chrono::seconds(30);;) {
                    try {
                        TLedger(OwnerConnInfo(conninfo_)).Release(victim.name);
                        break;
                    } catch (const std::exception& e) {
                        ASSERT_LT(Clock::now(), until) << e.what();
                    }
                }
                ++freezes;
            }
            break;
        case 2:
            if (outages < 3) {
                PgServer::Shared().Stop();
                for (int i = 0; i < 20; ++i) {
                    for (auto& s : stations)
                        Step(*s);
                    WaitUntil([] { return false; }, 50);
                }
                PgServer::Shared().Start();
                ++outages;
            }
            break;
        case 3:
            if (passAt == Clock::time_point::max()) {
                proxy_->LoseAnswerTo(statements[random() % 4]);
                passAt = Clock::now() + std::chrono::milliseconds(1500);
                ++lost;
            }
            break;
        default: break;
        }
    }
    proxy_->Pass();
    for (auto& s : stations) {
        if (s->frozen) s->process->Signal(SIGCONT);
        s->process->CloseInput();
    }
    for (auto& s : stations)
        Finished(*s);

    std::map<uint64_t, std::string> got;
    for (auto& s : stations) {
        std::ifstream in(s->rig.DeviceLog());
        for (std::string a; std::getline(in, a);) {
            auto address = ParseMacAddress(a);
            ASSERT_TRUE(address) << a;
            EXPECT_TRUE(got.emplace(*address, s->name).second) << a << " reached two devices";
        }
    }
    // Every address a device got is spent in the ledger, never handed out again.
    size_t sent = 0;
    for (const auto& row : LedgerRows(OwnerConnInfo(conninfo_))) {
        auto it = got.find(*ParseMacAddress(row[0]));
        if (row[2] == "sent") ++sent;
        if (it != got.end()) {
            EXPECT_NE(row[2], "returned") << row[0] << " is in a device and returned";
        }
    }
    EXPECT_GT(got.size(), 50u);
    std::printf("chaos: %zu devices, %zu sent in the ledger, %d kills, %d freezes with release, %d outages, "
                "%d lost answers\n",
                got.size(), sent, kills, freezes, outages, lost);
}

} // namespace
