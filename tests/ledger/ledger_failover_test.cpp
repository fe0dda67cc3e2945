// A server that went back in time: a standby promoted after commits it never got, hand-out
// numbers or addresses a station has seen and the server has not. The first take that notices
// moves every range past what was reported and a gap, burns what it skips, and says so in
// `ledger status`; a server on a timeline behind one seen hands out nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerAdmin.h"
#include "ledger/LedgerStation.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

using ::testing::HasSubstr;

constexpr uint64_t kBase = 0x001122000000ull;

// The ledger of one server, from its owner; the role "station" admitted for every name.
std::string NewLedger(PgServer& server, uint64_t last = kBase + 9999) {
    const std::string database = server.CreateDatabase();
    TLedger owner(server.ConnInfo(database));
    owner.Prepare();
    owner.CreateRange("line", kBase, last);
    server.Sql("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'station') THEN "
               "CREATE ROLE station LOGIN; END IF; END $$");
    owner.Admit("station", {"*"});
    return database;
}

std::string Status(const std::string& owner) {
    TLedgerCommandResult r = RunLedger({"status", "--ledger", owner});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The three signs of a server that went back, on one server: each moves the range past what
// the station reports and the gap, and burns what it skips.
TEST(LedgerFailover, WhatAStationHasSeenAndTheServerHasNotMovesTheRanges) {
    struct {
        const char* sign;
        TLedgerSeen seen;
        std::optional<long long> gap; // the setting; none: the default rule
        const char* before;           // the owner's SQL first
        const char* reason;
        uint64_t next; // the address handed out next
    } cases[] = {
        // 150 hand-outs in the last minute: the default gap is twice that.
        {"an address past the counter",
         {"", std::nullopt, 0, kBase + 499},
         std::nullopt,
         "",
         "which the server never handed out",
         kBase + 500 + 300},
        {"hand-out numbers past the server's",
         {"", std::nullopt, 1000000000, std::nullopt},
         7,
         "",
         "has seen hand-out 1000000000",
         kBase + 150 + 7},
        // Moved to this cluster from one where the station saw timeline 9: no refusal, but
        // what the move may have lost is skipped.
        {"another cluster",
         {"elsewhere", 9, 0, std::nullopt},
         std::nullopt,
         "UPDATE ledger_epoch SET system = 'elsewhere'",
         "the ledger is on another cluster now",
         kBase + 150 + 300},
    };
    for (const auto& c : cases) {
        PgServer& server = PgServer::Shared();
        const std::string database = NewLedger(server);
        const std::string owner = server.ConnInfo(database);
        TLedger ledger(server.ConnInfo(database, "station"));
        TLedgerWho who = HoldName(ledger, "A");
        ASSERT_EQ(ledger.Lease("line", who, 150).size(), 150u) << c.sign;
        TLedger(owner).SetFailoverGap(c.gap);
        if (*c.before) server.Sql(c.before, database);
        TLedgerSeen seen = c.seen;
        auto h = ledger.Reserve("line", who, "p", &seen);
        ASSERT_TRUE(h) << c.sign;
        EXPECT_EQ(MacAddressDigits(h->address), MacAddressDigits(c.next)) << c.sign;
        EXPECT_GT(h->handout, c.seen.handout) << c.sign;
        std::vector<TLedgerFailover> events = TLedger(owner).Failovers();
        ASSERT_EQ(events.size(), 1u) << c.sign;
        EXPECT_THAT(events[0].reason, HasSubstr(c.reason));
        EXPECT_EQ(events[0].burnt, (long long)(c.next - kBase - 150)) << c.sign;
        EXPECT_EQ(TLedger(owner).Find(c.next - 1).row->state, "failed") << c.sign;
        // Noticed once: the next take goes on from there.
        EXPECT_EQ(ledger.Reserve("line", who, "p", &seen)->address, c.next + 1) << c.sign;
        EXPECT_EQ(TLedger(owner).Failovers().size(), 1u) << c.sign;
        EXPECT_THAT(Status(owner), HasSubstr("failover ")) << c.sign;
    }
}

// Asynchronous replication whose standby fell behind, the primary killed, the standby
// promoted: what the primary handed out after the standby's last commit is in the stations'
// journals only. No address reaches two devices, every conflict is said, and the old primary,
// back as a split brain, gives nothing to a station that has seen the new timeline.
TEST(LedgerFailover, APromotedStandbyNeverHandsOutWhatTheLostCommitsHandedOut) {
    PgServer primary;
    const std::string database = NewLedger(primary);
    std::unique_ptr<PgServer> standby;
    // Either server, whichever takes writes: what a site configures.
    auto both = [&] {
        return "host=" + primary.SocketFolder() + "," + standby->SocketFolder() +
               " port=" + std::to_string(primary.Port()) + "," + std::to_string(standby->Port()) +
               " dbname=" + database + " user=station target_session_attrs=read-write";
    };
    TempDir dirA, dirB, dirC;
    std::set<uint64_t> devices;
    auto program = [&](TLedgerStation& s, int n, const char* who) {
        for (int i = 0; i < n; ++i) {
            auto a = s.Take("p");
            ASSERT_TRUE(a) << who;
            EXPECT_TRUE(devices.insert(*a).second)
                << MacAddressDigits(*a) << " reached a second device (" << who << ")";
            s.Finish(TLedgerOutcome::loSent, 40, 40, "");
        }
    };

    TLedgerStation a({primary.ConnInfo(database, "station"), "line", "", 1, {2000, 2000}}, "A", dirA.Path());
    a.Open();
    program(a, 3, "A");
    standby = PgServer::StandbyOf(primary);
    // After the standby's last commit: lost with the primary.
    program(a, 5, "A");
    TLedgerStation b({both(), "line", "", 10, {2000, 2000}}, "B", dirB.Path());
    b.Open();
    program(b, 2, "B");
    primary.Kill();
    standby->Promote();

    // The first take on the promoted server notices and moves the range.
    TLedgerStation c({both(), "line", "", 1, {2000, 2000}}, "C", dirC.Path());
    c.Open();
    program(c, 3, "C");
    const std::string owner = standby->ConnInfo(database);
    std::vector<TLedgerFailover> events = TLedger(owner).Failovers();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fromTimeline, 1);
    EXPECT_EQ(events[0].toTimeline, 2);
    EXPECT_GE(events[0].gap, 100);
    EXPECT_THAT(Status(owner), HasSubstr("; noticed by station C, timeline 1 -> 2; ranges moved past"));

    // The stations of the old primary: B's name was held in what was lost, so B stops at its
    // next write and says so; started again it never uses the lease the server lost. A goes on
    // from the new server. Neither repeats an address.
    for (int i = 0; i < 8 && !b.Lost(); ++i) {
        try {
            program(b, 1, "B");
        } catch (const ELedger& e) {
            EXPECT_EQ(e.Fault(), TLedgerFault::lfNameLost) << e.what();
        }
    }
    EXPECT_TRUE(b.Lost());
    EXPECT_FALSE(b.TakeConflicts().empty());
    b.Close();
    TLedgerStation b2({both(), "line", "", 10, {2000, 2000}}, "B", dirB.Path());
    b2.Open();
    program(b2, 3, "B again");
    EXPECT_FALSE(b2.TakeConflicts().empty()); // the lease the server lost, dropped
    b2.Close();
    a.Close();
    TLedgerStation a2({both(), "line", "", 1, {2000, 2000}}, "A", dirA.Path());
    a2.Open();
    program(a2, 3, "A again");
    a2.Close();
    EXPECT_EQ(TLedger(owner).Failovers().size(), 1u);

    // Split brain: the old primary back on its old timeline hands nothing to a station that
    // has seen the new one, and says why.
    TempDir dirD;
    {
        TLedgerStation d({both(), "line", "", 1, {2000, 2000}}, "D", dirD.Path());
        d.Open();
        program(d, 1, "D");
        d.Close();
    }
    primary.Start();
    TLedgerStation old({primary.ConnInfo(database, "station"), "line", "", 1, {2000, 2000}}, "D",
                       dirD.Path());
    old.Open();
    try {
        old.Take("p");
        ADD_FAILURE() << "a hand-out from the old primary";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfUnreachable);
        EXPECT_THAT(e.what(), HasSubstr("behind timeline 2 that this station has seen"));
    }
}

} // namespace
