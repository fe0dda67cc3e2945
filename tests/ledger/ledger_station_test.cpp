// A station's side of the ledger: presses, outcomes, outages, a crash and a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerStation.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;

class LedgerStationTest : public ::testing::Test {
protected:
    void SetUp() override { conninfo_ = NewLedgerDatabase(kBase, kBase + 999); }
    void TearDown() override { PgServer::Shared().Start(); }
    TLedgerSettings Settings(int lease) const { return {conninfo_, "line", "", lease, {1000, 1000}}; }
    std::unique_ptr<TLedgerStation> Station(int lease, const std::string& name = "A") {
        return std::make_unique<TLedgerStation>(Settings(lease), name, dir_.Path());
    }
    std::string State(uint64_t address) {
        TLedger check(OwnerConnInfo(conninfo_));
        auto row = check.Find(address).row;
        return row ? row->state + "/" + row->station : "none";
    }
    std::string conninfo_;
    TempDir dir_;
};

TEST_F(LedgerStationTest, EachPressReservesAndItsOutcomeIsWrittenOrKeptUntilTheServerIsBack) {
    auto station = Station(1);
    station->Open();
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase);
    EXPECT_EQ(State(kBase), "reserved/A");
    EXPECT_FALSE(station->Finish(TLedgerOutcome::loSent, 40, 40, ""));
    EXPECT_EQ(State(kBase), "sent/A");

    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase + 1);
    PgServer::Shared().Stop();
    // The device got its data; the ledger cannot hear of it now.
    auto note = station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("kept to be written later"), std::string::npos) << *note;
    EXPECT_EQ(station->Pending(), 1u);
    // Without a server no press may go ahead.
    EXPECT_THROW(station->Take("/dev/ttyUSB0"), ELedger);

    PgServer::Shared().Start();
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase + 2);
    // Kept outcomes follow the next one, after its send, never before an "S".
    EXPECT_EQ(station->Pending(), 1u);
    // A give-back before anything went out is handed out again first.
    EXPECT_FALSE(station->Finish(TLedgerOutcome::loReturned, 0, 40, "no answer"));
    EXPECT_EQ(station->Pending(), 0u);
    EXPECT_EQ(State(kBase + 1), "sent/A");
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase + 2);
}

// Several presses in flight at once (the slots of one station): each outcome reaches its own
// hand-out whatever the order, a reconcile after an outage leaves those in flight alone, and a
// crash with two in flight burns exactly those two.
TEST_F(LedgerStationTest, SeveralInFlightEachFinishedByItsAddress) {
    auto station = Station(3);
    station->Open();
    const uint64_t a = *station->Take("/dev/ttyUSB0"), b = *station->Take("/dev/ttyUSB1");
    EXPECT_EQ(station->InFlight(), 2u);
    PgServer::Shared().Stop();
    EXPECT_TRUE(station->Finish(b, TLedgerOutcome::loSent, 40, 40, ""));
    PgServer::Shared().Start();
    const uint64_t c = *station->Take("/dev/ttyUSB1");
    // The lease is spent: this take compares the journal with the ledger first.
    const uint64_t d = *station->Take("/dev/ttyUSB2");
    EXPECT_TRUE(station->TakeConflicts().empty());
    EXPECT_FALSE(station->Finish(d, TLedgerOutcome::loFailed, 10, 40, "cut"));
    EXPECT_FALSE(station->Finish(a, TLedgerOutcome::loSent, 40, 40, ""));
    EXPECT_FALSE(station->Finish(c, TLedgerOutcome::loShort, 20, 40, ""));
    EXPECT_EQ(station->InFlight(), 0u);
    EXPECT_EQ(std::set<uint64_t>({a, b, c, d}).size(), 4u);
    EXPECT_EQ(State(a), "sent/A");
    EXPECT_EQ(State(b), "sent/A");
    EXPECT_EQ(State(c), "short/A");
    EXPECT_EQ(State(d), "failed/A");
    EXPECT_FALSE(station->Finish(d, TLedgerOutcome::loSent, 40, 40, "")) << "finished once";
    EXPECT_EQ(State(d), "failed/A");

    const uint64_t e = *station->Take("/dev/ttyUSB0"), f = *station->Take("/dev/ttyUSB1");
    station.reset(); // a crash with both in flight
    station = Station(3);
    size_t settled = 0;
    for (const std::string& note : station->Open())
        settled += note.find("was taken before the station stopped: marked failed") != std::string::npos;
    EXPECT_EQ(settled, 2u);
    EXPECT_EQ(State(e), "failed/A");
    EXPECT_EQ(State(f), "failed/A");
    for (int i = 0; i < 3; ++i) {
        const uint64_t next = *station->Take("/dev/ttyUSB0");
        EXPECT_TRUE(next != e && next != f) << MacAddressDigits(next);
        station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    }
}

TEST_F(LedgerStationTest, ALeaseKeepsAStationProgrammingThroughAnOutage) {
    auto station = Station(50);
    station->Open();
    std::vector<uint64_t> got = {*station->Take("/dev/ttyUSB0")};
    station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    PgServer::Shared().Stop();
    for (int i = 1; i < 50; ++i) {
        got.push_back(*station->Take("/dev/ttyUSB0"));
        station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    }
    EXPECT_EQ(station->Pending(), 49u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[size_t(i)], kBase + uint64_t(i));
    // The lease is spent: nothing more until the server answers.
    EXPECT_THROW(station->Take("/dev/ttyUSB0"), ELedger);

    PgServer::Shared().Start();
    EXPECT_TRUE(station->WritePending().empty());
    TLedger check(OwnerConnInfo(conninfo_));
    EXPECT_EQ(check.Ranges()[0].counts.sent, 50);
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase + 50);
    EXPECT_EQ(station->LeaseLeft(), 49u);
    auto notes = station->Close();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "49 unused lease addresses returned to the ledger");
    // The one taken at the close had no outcome: it stays with the station.
    EXPECT_EQ(check.Ranges()[0].counts.returned, 49);
    EXPECT_EQ(check.Ranges()[0].counts.leased, 1);
}

TEST_F(LedgerStationTest, AfterACrashTheStationGoesOnWithItsLeaseAndSettlesWhatItLostTrackOf) {
    auto station = Station(5);
    station->Open();
    uint64_t first = *station->Take("/dev/ttyUSB0");
    station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    uint64_t lost = *station->Take("/dev/ttyUSB0");
    station.reset(); // killed mid-exchange: no close
    EXPECT_EQ(State(lost), "leased/A");
    TLedger check(OwnerConnInfo(conninfo_));
    EXPECT_EQ(check.Stations("line")[0].counts.leased, 4);

    station = Station(5);
    auto notes = station->Open();
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        MacAddressDigits(lost) +
                            " was taken before the station stopped: marked failed in the ledger"),
              notes.end());
    EXPECT_EQ(State(first), "sent/A");
    EXPECT_EQ(State(lost), "failed/A");
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), lost + 1);
    EXPECT_EQ(station->LeaseLeft(), 2u);

    // Another station's journal in the same folder is its own.
    station.reset();
    auto other = Station(5, "B");
    EXPECT_NO_THROW(other->Open());
    other->Close();
    // Nor may two stations use one journal at once.
    station = Station(5);
    station->Open();
    auto second = Station(5);
    EXPECT_THROW(second->Open(), ELedger);
}

TEST_F(LedgerStationTest, AJournalCutShortIsReportedAndStillUsed) {
    {
        auto station = Station(5);
        station->Open();
        station->Take("/dev/ttyUSB0");
        station->Finish(TLedgerOutcome::loSent, 40, 40, "");
    }
    int fd = ::open(dir_.File(JournalFileName("A")).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "T,0011", 6), 6);
    ::close(fd);
    auto station = Station(5);
    auto notes = station->Open();
    EXPECT_NE(notes.front().find("the last line was cut short"), std::string::npos) << notes.front();
    EXPECT_EQ(station->Take("/dev/ttyUSB0"), kBase + 1);
    EXPECT_TRUE(station->Close().size());
    EXPECT_EQ(State(kBase + 4), "returned/A");
}

} // namespace
