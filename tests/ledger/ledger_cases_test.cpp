// The line events after which one address could reach two devices, each replayed on the
// station's side of the ledger (journal, name holding, reconciling) against the real server,
// lost answers made by the fault proxy: no address is ever held by two stations, and every
// disagreement is reported as a conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerStation.h"
#include "support/PgFaultProxy.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;

class LedgerCasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 999);
        proxy_ = std::make_unique<PgFaultProxy>(PgServer::Shared().SocketFolder(), PgServer::Shared().Port());
    }
    void TearDown() override { PgServer::Shared().Start(); }

    // A station on its own folder (its journal), reaching the server through the proxy.
    std::unique_ptr<TLedgerStation> Station(const std::string& name, int lease, const TempDir& dir) {
        return std::make_unique<TLedgerStation>(
            TLedgerSettings{
                proxy_->ConnInfo(DatabaseOf(conninfo_), "station"), "line", "", lease, {1000, 1000}},
            name, dir.Path());
    }
    // Takes and sends n addresses; returns them.
    std::vector<uint64_t> Program(TLedgerStation& s, int n) {
        std::vector<uint64_t> got;
        for (int i = 0; i < n; ++i) {
            auto a = s.Take("/dev/ttyUSB0");
            EXPECT_TRUE(a);
            if (!a) break;
            got.push_back(*a);
            s.Finish(TLedgerOutcome::loSent, 40, 40, "");
        }
        return got;
    }
    void Admit(std::vector<uint64_t> got, const std::string& who) {
        for (uint64_t a : got)
            EXPECT_TRUE(devices_.insert(a).second)
                << MacAddressDigits(a) << " reached a second device (" << who << ")";
    }
    std::string State(uint64_t address) {
        TLedger check(OwnerConnInfo(conninfo_));
        auto row = check.Find(address).row;
        return row ? row->state : "none";
    }
    static bool Says(const std::vector<TLedgerConflict>& conflicts, const std::string& text) {
        return std::any_of(conflicts.begin(), conflicts.end(), [&](const TLedgerConflict& c) {
            return c.detail.find(text) != std::string::npos;
        });
    }
    void Release(const std::string& name) { TLedger(OwnerConnInfo(conninfo_)).Release(name); }

    std::string conninfo_;
    std::unique_ptr<PgFaultProxy> proxy_;
    TempDir dirA_, dirB_;
    std::set<uint64_t> devices_;
};

// 1. Released while dead, then started again: its journal's lease was burnt by the release,
//    the restart drops it (and says so), and B never gets it.
TEST_F(LedgerCasesTest, ReleaseThenTheStationComesBack) {
    auto a = Station("A", 5, dirA_);
    a->Open();
    Admit(Program(*a, 1), "A");
    a.reset(); // killed
    Release("A");
    auto b = Station("B", 2, dirB_);
    b->Open();
    Admit(Program(*b, 2), "B");
    a = Station("A", 5, dirA_);
    a->Open();
    auto conflicts = a->TakeConflicts();
    EXPECT_EQ(conflicts.size(), 4u);
    EXPECT_TRUE(Says(conflicts, "is no longer its in the ledger")) << conflicts.front().detail;
    EXPECT_EQ(a->LeaseLeft(), 0u);
    Admit(Program(*a, 2), "A again");
}

// 2. Programmed from the lease in an outage, died before the outcomes reached the ledger,
//    released: the release burns them, and the late outcomes are reported as conflicts.
TEST_F(LedgerCasesTest, ReleaseAfterAnOutage) {
    auto a = Station("A", 5, dirA_);
    a->Open();
    Admit(Program(*a, 1), "A");
    proxy_->Refuse();
    Admit(Program(*a, 3), "A in the outage");
    a.reset();
    proxy_->Pass();
    Release("A");
    auto b = Station("B", 5, dirB_);
    b->Open();
    Admit(Program(*b, 5), "B");
    a = Station("A", 5, dirA_);
    a->Open();
    auto conflicts = a->TakeConflicts();
    EXPECT_TRUE(Says(conflicts, "the outcome sent of station A")) << conflicts.size();
    EXPECT_EQ(a->Pending(), 0u);
}

// 3. Killed right after a send, started while the server is away, closed once it is back:
//    the address taken without an outcome is kept through the compaction and settled failed.
TEST_F(LedgerCasesTest, CompactionKeepsWhatIsUnsettled) {
    auto a = Station("A", 5, dirA_);
    a->Open();
    uint64_t lost = *a->Take("/dev/ttyUSB0");
    Admit({lost}, "A");
    a.reset();
    proxy_->Refuse();
    a = Station("A", 5, dirA_);
    auto notes = a->Open(); // this boot's lease goes on without the server
    EXPECT_EQ(a->LeaseLeft(), 4u);
    proxy_->Pass();
    a->Close();
    EXPECT_EQ(State(lost), "failed");
    Release("A");
    auto b = Station("B", 5, dirB_);
    b->Open();
    Admit(Program(*b, 5), "B");
}

// 4. The return of the unused lease at a clean close is committed but its answer lost: the
//    journal asked for it first, so the station never uses those addresses again.
TEST_F(LedgerCasesTest, ALostAnswerToTheReturnAtACleanClose) {
    auto a = Station("A", 5, dirA_);
    a->Open();
    Admit(Program(*a, 1), "A");
    proxy_->LoseAnswerTo("ledger_return(");
    auto notes = a->Close();
    EXPECT_EQ(proxy_->Lost(), 1);
    EXPECT_EQ(State(kBase + 1), "returned");
    proxy_->Pass();
    auto b = Station("B", 4, dirB_);
    b->Open();
    Admit(Program(*b, 4), "B"); // the four returned ones
    a = Station("A", 5, dirA_);
    a->Open();
    Admit(Program(*a, 5), "A again");
}

// 5. A's outcome "returned" is committed but its answer lost; the address goes to A again
//    under a new hand-out, and the late write of the old one must not turn the new one back.
TEST_F(LedgerCasesTest, AStaleOutcomeNeverLandsOnANewerHandOut) {
    auto a = Station("A", 1, dirA_);
    a->Open();
    uint64_t x = *a->Take("/dev/ttyUSB0");
    proxy_->LoseAnswerTo("ledger_record_outcome(");
    a->Finish(TLedgerOutcome::loReturned, 0, 40, "no answer");
    EXPECT_EQ(proxy_->Lost(), 1);
    EXPECT_EQ(a->Pending(), 1u);
    proxy_->Pass();
    auto again = a->Take("/dev/ttyUSB0");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, x); // handed out again first: the return did commit
    Admit({x}, "A");
    a->Finish(TLedgerOutcome::loSent, 40, 40, ""); // the stale return is written too, and lands nowhere
    EXPECT_EQ(a->Pending(), 0u);
    EXPECT_TRUE(a->TakeConflicts().empty());
    EXPECT_EQ(State(x), "sent");
    auto b = Station("B", 1, dirB_);
    b->Open();
    Admit(Program(*b, 3), "B");
}

// 6. A second process with the same name (a cloned PC: same host, same port) is refused at
//    start, and says where the name is in use.
TEST_F(LedgerCasesTest, TwoProcessesWithOneStationName) {
    auto a = Station("bench1:ttyUSB0", 5, dirA_);
    a->Open();
    Admit(Program(*a, 1), "A");
    auto clone = Station("bench1:ttyUSB0", 5, dirB_);
    try {
        clone->Open();
        FAIL() << "a second process took the name";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfNameInUse);
        EXPECT_NE(std::string(e.what()).find("is in use at host "), std::string::npos) << e.what();
    }
    Admit(Program(*a, 5), "A");
}

// 7. Frozen right after "S" and released as dead: the lease, the pressed address included,
//    is burnt; the station resumes, finishes its send, finds its name gone and stops.
TEST_F(LedgerCasesTest, AFrozenStationReleasedAsDead) {
    auto a = Station("A", 5, dirA_);
    a->Open();
    uint64_t pressed = *a->Take("/dev/ttyUSB0");
    Release("A");
    auto b = Station("B", 5, dirB_);
    b->Open();
    Admit(Program(*b, 5), "B");
    Admit({pressed}, "A resumed");
    a->Finish(TLedgerOutcome::loSent, 40, 40, "");
    EXPECT_TRUE(a->Lost());
    EXPECT_TRUE(Says(a->TakeConflicts(), "no longer gives the station name A to this process"));
    try {
        a->Take("/dev/ttyUSB0");
        FAIL() << "a station without its name took an address";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfNameLost);
    }
    EXPECT_EQ(State(pressed), "failed");
}

// A lost answer to a reservation: the ledger gave the address, the journal never got it; the
// reconciliation at the first answer returns it as never used, and says so.
TEST_F(LedgerCasesTest, ALostAnswerToATakeIsReturnedBeforeTheNextOne) {
    auto a = Station("A", 1, dirA_);
    a->Open();
    proxy_->LoseAnswerTo("ledger_take(");
    EXPECT_THROW(a->Take("/dev/ttyUSB0"), ELedger);
    EXPECT_EQ(State(kBase), "reserved");
    proxy_->Pass();
    EXPECT_EQ(a->Take("/dev/ttyUSB0"), kBase); // returned, then handed out again
    EXPECT_TRUE(Says(a->TakeConflicts(), "never reached its journal"));
}

} // namespace
