// A station whose name changed (the window's default name gained its port) takes over the
// journal of its old name on the real server: what it held moves with it, and nothing is
// left behind or handed out again.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerStation.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kOld = "bench";
const std::string kNew = "bench:pts/4";

class LedgerTakeOverTest : public ::testing::Test {
protected:
    void SetUp() override { conninfo_ = NewLedgerDatabase(kBase, kBase + 999); }
    void TearDown() override { PgServer::Shared().Start(); }
    TLedgerSettings Settings() const { return {conninfo_, "line", "", 5, {1000, 1000}}; }
    std::string State(uint64_t address) {
        TLedger owner(OwnerConnInfo(conninfo_));
        auto row = owner.Find(address).row;
        return row ? row->state + "/" + row->station : "none";
    }
    std::string Journal(const std::string& name) const { return dir_.File(JournalFileName(name)); }
    // The old name's station leaves a lease of five: one sent and written, one sent while the
    // server was away (its outcome pending), one taken when it stopped (unknown), two unused.
    void LeaveOldJournal() {
        TLedgerStation old(Settings(), kOld, dir_.Path());
        old.Open();
        ASSERT_EQ(old.Take("/dev/pts/4"), kBase);
        ASSERT_FALSE(old.Finish(TLedgerOutcome::loSent, 40, 40, ""));
        ASSERT_EQ(old.Take("/dev/pts/4"), kBase + 1);
        PgServer::Shared().Stop();
        ASSERT_TRUE(old.Finish(TLedgerOutcome::loSent, 40, 40, ""));
        ASSERT_EQ(old.Pending(), 1u);
        ASSERT_EQ(old.Take("/dev/pts/4"), kBase + 2);
        PgServer::Shared().Start();
    } // a crash: the lease stays with the old name
    std::string conninfo_;
    TempDir dir_;
};

TEST_F(LedgerTakeOverTest, TheOldNamesLeaseAndPendingOutcomeMoveToTheNewName) {
    LeaveOldJournal();
    EXPECT_EQ(State(kBase + 1), "leased/" + kOld);
    auto note = TLedgerStation::TakeOver(Settings(), kOld, kNew, dir_.Path());
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("is taken over as " + Journal(kNew)), std::string::npos) << *note;
    EXPECT_FALSE(std::filesystem::exists(Journal(kOld)));
    for (uint64_t a = kBase + 1; a < kBase + 5; ++a)
        EXPECT_EQ(State(a), "leased/" + kNew) << a - kBase;
    {
        TLedger owner(OwnerConnInfo(conninfo_));
        EXPECT_FALSE(owner.Holder(kOld));
        EXPECT_TRUE(owner.Holder(kNew));
    }

    TLedgerStation station(Settings(), kNew, dir_.Path());
    station.Open();
    EXPECT_TRUE(station.TakeConflicts().empty());
    EXPECT_EQ(station.Pending(), 0u);
    EXPECT_EQ(State(kBase + 1), "sent/" + kNew) << "the pending outcome is written";
    EXPECT_EQ(State(kBase + 2), "failed/" + kNew) << "the take whose outcome is unknown is burnt";
    EXPECT_EQ(station.Take("/dev/pts/4"), kBase + 3) << "the lease goes on; nothing is handed out again";
    EXPECT_FALSE(station.Finish(TLedgerOutcome::loSent, 40, 40, ""));
    station.Close();
    EXPECT_EQ(State(kBase), "sent/" + kOld) << "what was settled keeps the name it was settled under";
    EXPECT_EQ(State(kBase + 4), "returned/" + kNew);
    // Nothing is left to take over, and the old name no longer says anything.
    EXPECT_FALSE(TLedgerStation::TakeOver(Settings(), kOld, kNew, dir_.Path()));
}

// A crash after the ledger moved the name and before the journal was renamed: the next
// start takes over again, the ledger answers that it was done, and nothing is lost.
TEST_F(LedgerTakeOverTest, ATakeOverCutShortAfterTheLedgersPartIsFinishedAtTheNextStart) {
    LeaveOldJournal();
    std::string token;
    std::set<std::string> nonces;
    {
        std::ifstream in(Journal(kOld));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("K,", 0) == 0) token = line.substr(2);
            if (line.rfind("S,", 0) == 0) nonces.insert(line.substr(2, line.find(',', 2) - 2));
        }
    }
    ASSERT_FALSE(token.empty());
    {
        TLedger ledger(conninfo_);
        EXPECT_EQ(ledger.Rename(kOld, kNew, "another journal's token", nonces, {}), "in-use");
        EXPECT_EQ(ledger.Rename(kOld, kNew, token, nonces, {}), "renamed");
    }
    EXPECT_EQ(State(kBase + 3), "leased/" + kNew);
    ASSERT_TRUE(TLedgerStation::TakeOver(Settings(), kOld, kNew, dir_.Path()));
    EXPECT_FALSE(std::filesystem::exists(Journal(kOld)));
    TLedgerStation station(Settings(), kNew, dir_.Path());
    station.Open();
    EXPECT_TRUE(station.TakeConflicts().empty());
    EXPECT_EQ(State(kBase + 1), "sent/" + kNew);
    EXPECT_EQ(station.Take("/dev/pts/4"), kBase + 3);
}

// Cases it must refuse, moving nothing: the new name's journal holds addresses of its own;
// the server does not answer.
TEST_F(LedgerTakeOverTest, WhatCannotBeTakenOverNowMovesNothing) {
    LeaveOldJournal();
    PgServer::Shared().Stop();
    EXPECT_THROW(TLedgerStation::TakeOver(Settings(), kOld, kNew, dir_.Path()), ELedger);
    PgServer::Shared().Start();
    EXPECT_TRUE(std::filesystem::exists(Journal(kOld)));
    EXPECT_EQ(State(kBase + 3), "leased/" + kOld);
    {
        TLedgerStation other(Settings(), kNew, dir_.Path());
        other.Open();
        ASSERT_TRUE(other.Take("/dev/pts/4"));
    } // leaves its own lease
    try {
        TLedgerStation::TakeOver(Settings(), kOld, kNew, dir_.Path());
        ADD_FAILURE() << "both journals hold addresses";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfConfig);
        EXPECT_NE(std::string(e.what()).find("both hold addresses"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::exists(Journal(kOld)));
    EXPECT_EQ(State(kBase + 3), "leased/" + kOld);
}

} // namespace
