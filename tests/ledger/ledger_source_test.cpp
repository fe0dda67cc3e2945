// The station's address source on a ledger: mac.txt's bytes with the ledger's address,
// mac.txt never advanced, the production record beside it, exhaustion, an outage.
#include <gtest/gtest.h>

#include "LedgerDatabase.h"
#include "ledger/ConnInfo.h"
#include "ledger/JournalPlace.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerStation.h"
#include "station/LedgerSource.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

#include <thread>
#include <unistd.h>

namespace {

// SetUp opens the range from here to kBase + 2, so each test has just three addresses, ...00,
// ...01 and ...02, and can run the range dry in a few presses.
constexpr uint64_t kBase = 0x001122000000ull;
// Its own address lies outside the ledger's range, so an address taken from mac.txt by mistake
// would show up at once. The text is 41 bytes long, line ends included.
const std::string kMacTxt = "00AABB000000\r\nconfiguration, rest of it\r\n";

// Each test gets a new three-address ledger, a folder with mac.txt and the record (dir_), and a
// separate one for the journals (state_). What a test leaves in these is what its next source
// starts from, which is how restarts are played here.
class LedgerSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 2);
        dir_.Write("mac.txt", kMacTxt);
        setenv("XDG_STATE_HOME", state_.Path().c_str(), 1); // the journals of this test
        // Both variables outlive the test in this process; the final 1 lets the next SetUp replace
        // them with its own folder.
        setenv("MAC_WRITER_JOURNAL_DIR", (state_.Path() + "/mac-writer").c_str(), 1);
    }
    // Some tests stop the shared server, and a failed ASSERT can leave it stopped; the next SetUp
    // needs it running to create its database.
    void TearDown() override { PgServer::Shared().Start(); }
    // Every source made here has the same station name and folders, so a second one picks up the
    // journal and record of the first.
    std::unique_ptr<TLedgerSource> Source(int lease) {
        return std::make_unique<TLedgerSource>(TLedgerSettings{conninfo_, "line", "", lease, {1000, 1000}},
                                               "bench1", dir_.Path());
    }
    std::string conninfo_;
    TempDir dir_, state_;
    TExchangePlace place_{"bench1", "/dev/ttyUSB0"};
};

TEST_F(LedgerSourceTest, TheLedgersAddressGoesOutInMacTxtsBytesAndMacTxtStaysAsItIs) {
    auto source = Source(1);
    source->Open();
    EXPECT_EQ(source->Describe(),
              "Ledger " + DescribeConnInfo(conninfo_) + ", range line, station bench1, lease 1");
    source->Reserve(place_);
    EXPECT_EQ(source->Data(), "001122000000\r\nconfiguration, rest of it\r\n");
    EXPECT_EQ(source->Address(), "001122000000");
    source->Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), ""});
    // This press gets ...01 and no byte reaches the device, so the address goes back and the next
    // press must get ...01 again, not ...02.
    source->Reserve(place_);
    source->Finish({TOutcome::NoAnswer, 0, kMacTxt.size(), "no answer"});
    source->Reserve(place_);
    EXPECT_EQ(source->Address(), "001122000001");
    source->Finish({TOutcome::Short, 5, kMacTxt.size(), "only 5"});
    EXPECT_EQ(dir_.Read("mac.txt"), kMacTxt);

    std::string record = dir_.Read(TProductionRecord::kFileName);
    const std::string n = std::to_string(kMacTxt.size());
    // Each expected line starts at the comma after the time, the one field that changes from run
    // to run. With n = 41 the second reads ",bench1,/dev/ttyUSB0,001122000000,sent,41,41," and the
    // line end.
    for (const std::string& line : {",bench1,/dev/ttyUSB0,001122000000,reserved,0," + n + ",\n",
                                    ",bench1,/dev/ttyUSB0,001122000000,sent," + n + "," + n + ",\n",
                                    ",bench1,/dev/ttyUSB0,001122000001,no-answer,0," + n + ",no answer\n",
                                    ",bench1,/dev/ttyUSB0,001122000001,short,5," + n + ",only 5\n"})
        EXPECT_NE(record.find(line), std::string::npos) << line << record;
    TLedger check(OwnerConnInfo(conninfo_));
    // Five bytes went out, so unlike the unanswered try this one spends ...01: the next press
    // moves on to ...02.
    EXPECT_EQ(check.Find(kBase + 1).row->state, "short");

    // The last address, then the range is used up for this station and everyone.
    source->Reserve(place_);
    source->Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), ""});
    // Having sent the last address is not yet exhaustion; the source learns of it only when a
    // later Reserve finds nothing.
    EXPECT_FALSE(source->Exhausted());
    try {
        source->Reserve(place_);
        FAIL() << "reserved beyond the range";
    } catch (const EAddressSource& e) {
        EXPECT_STREQ(e.what(), "Give me a MAC address");
    }
    EXPECT_TRUE(source->Exhausted());
    EXPECT_FALSE(source->Reserved());
}

// The production record beside mac.txt has its say on a ledger too: an address it shows as
// possibly in a device is not sent and is burnt in the ledger, a reservation it shows
// without an outcome is settled at the start, and a record deleted meanwhile stops work.
TEST_F(LedgerSourceTest, AnAddressTheRecordShowsPossiblyInADeviceIsBurntNotSent) {
    // Goes through RecordLineText, so the prepared record has the format the source itself writes.
    auto line = [](const std::string& address, const std::string& event) {
        return RecordLineText(
                   {"2026-01-02T03:04:05.678Z", {"bench1", "/dev/ttyUSB0"}, address, event, 0, 19, ""}) +
               "\n";
    };
    // The new ledger knows nothing of these addresses, so only the record can hold them back:
    // ...00 was sent, ...02 was reserved and never got an outcome, and ...01 is not mentioned.
    dir_.Write(TProductionRecord::kFileName,
               std::string(TProductionRecord::kHeader) + "\n" + line("001122000000", "reserved") +
                   line("001122000000", "sent") + line("001122000002", "reserved"));
    auto source = Source(1);
    const std::vector<std::string> notes = source->Open();
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("had no outcome (001122000002)"), std::string::npos) << notes[0];
    // The ledger offers ...00, the record refuses it, and the refusal marks it failed so that the
    // following Reserve gets ...01. After that is sent, the second round meets ...02 in the same
    // way.
    for (uint64_t spent : {kBase, kBase + 2}) {
        try {
            source->Reserve(place_);
            ADD_FAILURE() << "reserved " << source->Address();
        } catch (const EAddressSource& e) {
            EXPECT_NE(std::string(e.what()).find("shows " + AddressText(MacAddressDigits(spent)) +
                                                 " as possibly in a device"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(source->Reserved());
        EXPECT_EQ(TLedger(OwnerConnInfo(conninfo_)).Find(spent).row->state, "failed");
        if (spent == kBase) {
            source->Reserve(place_);
            EXPECT_EQ(source->Address(), "001122000001");
            source->Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), ""});
        }
    }
    EXPECT_EQ(dir_.Read("mac.txt"), kMacTxt);

    ::unlink(dir_.File(TProductionRecord::kFileName).c_str());
    // By now all three addresses are spent as well, so the text is checked to tell a missing
    // record from a used-up range.
    try {
        source->Reserve(place_);
        ADD_FAILURE() << "reserved without a record";
    } catch (const EAddressSource& e) {
        EXPECT_NE(std::string(e.what()).find("was deleted"), std::string::npos) << e.what();
    }
}

TEST_F(LedgerSourceTest, AnOutageIsToldOnceAndItsOutcomesFollowLater) {
    // A lease of 3 takes the whole range at the first press, so the two later presses need no
    // server.
    auto source = Source(3);
    source->Open();
    source->Reserve(place_);
    PgServer::Shared().Stop();
    // The throw reports the outage, but the outcome is kept: it is one of the two counted as sent
    // after the restart.
    EXPECT_THROW(source->Finish({TOutcome::Sent, 42, 42, ""}), EAddressSource);
    source->Reserve(place_);
    // The same outage is still on, and this outcome is kept without a second report.
    EXPECT_NO_THROW(source->Finish({TOutcome::Sent, 42, 42, ""}));
    source->Reserve(place_);
    // Closing with a reservation held gives it back; the server is still away.
    source->Close();
    PgServer::Shared().Start();
    source = Source(3);
    // Opening brings the ledger up to date from the journal, before any press: ...00 and ...01
    // sent, ...02 returned.
    source->Open();
    TLedger check(OwnerConnInfo(conninfo_));
    TRangeStatus status = check.Ranges()[0];
    EXPECT_EQ(status.counts.sent, 2);
    EXPECT_EQ(status.counts.returned, 1);
    // The range has no fresh address left, so this can only be the returned ...02.
    source->Reserve(place_);
    EXPECT_EQ(source->Address(), "001122000002");
}

} // namespace

namespace {

TEST_F(LedgerSourceTest, AnUnusableSettingStopsProgrammingInsteadOfFallingBackToMacTxt) {
    TLedgerSource source(TLedgerSettings{conninfo_ + " password=hunter2", "line", "", 1, {1000, 1000}},
                         "bench1", dir_.Path());
    try {
        source.Open();
        FAIL() << "opened";
    } catch (const EAddressSource& e) {
        EXPECT_NE(std::string(e.what()).find("holds a password"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(source.IsOpen());
    // The description is meant for showing, so it must leave the password out even when the
    // setting was refused.
    EXPECT_EQ(source.Describe().find("hunter2"), std::string::npos);
}

// A range the ledger does not have stops the start, not the first press, and leaves the journal free.
TEST_F(LedgerSourceTest, ARangeTheLedgerDoesNotHaveIsRefusedAtTheStart) {
    TLedgerSource source(TLedgerSettings{conninfo_, "lien", "", 1, {1000, 1000}}, "bench1", dir_.Path());
    try {
        source.Open();
        FAIL() << "opened";
    } catch (const EAddressSource& e) {
        EXPECT_EQ(std::string(e.what()), "The ledger has no range named lien (its ranges: line)");
    }
    EXPECT_FALSE(source.IsOpen());
    // The refused source is still alive here; had it kept the journal, this start under the same
    // station name would fail.
    auto right = Source(1);
    right->Open();
    EXPECT_TRUE(right->IsOpen());
}

TEST_F(LedgerSourceTest, WithAWaiterTheServerIsAwaitedOnAHelperThread) {
    auto source = Source(1);
    int waits = 0;
    std::thread::id caller = std::this_thread::get_id();
    // The waiter runs on the calling thread and must not return before done() is true, while the
    // server call runs elsewhere.
    source->SetWaiter([&](const std::function<bool()>& done) {
        ++waits;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        while (!done())
            std::this_thread::yield(); // the window runs its event loop here
    });
    source->Open();
    source->Reserve(place_);
    source->Finish({TOutcome::Sent, 41, 41, ""});
    // One wait each for Open, Reserve and Finish. The failing Reserve below adds the fourth, and
    // its error still has to reach the caller as EAddressSource.
    EXPECT_EQ(waits, 3);
    PgServer::Shared().Stop();
    EXPECT_THROW(source->Reserve(place_), EAddressSource);
    EXPECT_EQ(waits, 4);
}

// A journal an earlier version left beside mac.txt is taken in at the first start (its lines
// from before hand-out numbers settle the ledger's rows from before them), and never twice.
TEST_F(LedgerSourceTest, AJournalLeftBesideMacTxtIsTakenInAtTheFirstStart) {
    // Sets up the ledger's half of the old state: ...00 leased to bench1 with no hand-out number,
    // and next_address moved to ...01 so that the range does not give ...00 out afresh.
    PgServer::Shared().Sql(
        "SET ledger.client = '5'; INSERT INTO ledger_address (address, range_name, state, station, "
        "taken_at) VALUES (" +
            std::to_string(kBase) +
            ", 'line', 'leased', 'bench1', now()); UPDATE ledger_range SET next_address = " +
            std::to_string(kBase + 1),
        DatabaseOf(conninfo_));
    dir_.Write(TLedgerStation::kOldJournal, "# ledger journal of station bench1\nL,001122000000\n");
    auto source = Source(5);
    source->Open();
    EXPECT_EQ(source->Conflicts(), 0u) << dir_.Read(TProductionRecord::kFileName);
    source->Reserve(place_);
    // Shows that the old journal's lease was taken over, since a fresh lease would have begun at
    // ...01.
    EXPECT_EQ(source->Address(), "001122000000");
    source->Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), ""});
    // Under its new name the journal is no longer found at a later start, and its lines are kept
    // unchanged.
    EXPECT_EQ(dir_.Read(std::string(TLedgerStation::kOldJournal) + ".merged"),
              "# ledger journal of station bench1\nL,001122000000\n");
    source->Close();

    // Both holding addresses: the station does not start.
    dir_.Write(TLedgerStation::kOldJournal, "# ledger journal of station bench1\nL,001122000001\n");
    {
        // Uses the station directly, with the name and journal folder a source would use, so its
        // journal is the one the next Source(5) opens.
        TLedgerStation crashed(TLedgerSettings{conninfo_, "line", "", 5, {1000, 1000}}, "bench1",
                               JournalFolder());
        crashed.Open();
        ASSERT_TRUE(crashed.Take("/dev/ttyUSB0"));
    } // no close: its journal keeps the address taken
    try {
        Source(5)->Open();
        FAIL() << "opened with two journals";
    } catch (const EAddressSource& e) {
        EXPECT_NE(std::string(e.what()).find("both hold addresses"), std::string::npos) << e.what();
        // The refusal must leave the old journal as it was, since it still holds an address that
        // would otherwise be lost track of.
        EXPECT_EQ(dir_.Read(TLedgerStation::kOldJournal),
                  "# ledger journal of station bench1\nL,001122000001\n");
    }
}

} // namespace
