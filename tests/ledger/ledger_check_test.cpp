// Device checks in the ledger: a result lands on its own hand-out only, an address a device
// reports by mistake is spent (a conflict when it was handed out before), and the station
// journals results first, so an outage or a stop loses none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "ledger/LedgerStation.h"
#include "station/DeviceCheck.h"
#include "station/LedgerSource.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

namespace {

constexpr uint64_t kBase = 0x001122000000ull;

TLedgerOutcomeRecord Sent(const THandout& h, const std::string& station) {
    return {h.address, station, "p", TLedgerOutcome::loSent, 40, 40, "", "", h.handout, ""};
}

TLedgerCheckRecord Checked(const THandout& h, const std::string& station, TLedgerCheck check,
                           const std::string& device, std::optional<uint64_t> inDevice = std::nullopt) {
    TLedgerCheckRecord c;
    c.address = h.address;
    c.station = station;
    c.handout = h.handout;
    c.check = check;
    c.reported = MacAddressDigits(inDevice.value_or(h.address));
    c.device = device;
    c.port = "p";
    c.inDevice = inDevice;
    return c;
}

void ExpectConflict(const std::function<void()>& write, const std::string& says) {
    try {
        write();
        ADD_FAILURE() << "written: " << says;
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfConflict) << e.what();
        EXPECT_THAT(e.what(), HasSubstr(says));
    }
}

} // namespace

// A late or stray write never changes a hand-out that is not its own: not an older one's
// check on the address handed out again, not another station's, not one still unsettled.
TEST(LedgerCheck, AResultLandsOnItsOwnSettledHandOutOnly) {
    TLedger ledger(OwnerConnInfo(NewLedgerDatabase(kBase, kBase + 9)));
    TLedgerWho a = HoldName(ledger, "A"), b = HoldName(ledger, "B");
    THandout first = *ledger.Reserve("line", a, "p");
    ledger.RecordOutcome(Sent(first, "A"), a.nonce);
    EXPECT_FALSE(ledger.RecordCheck(Checked(first, "A", TLedgerCheck::lcVerified, "BOARD7"), a.nonce));
    // Again after a lost answer: the same.
    EXPECT_FALSE(ledger.RecordCheck(Checked(first, "A", TLedgerCheck::lcVerified, "BOARD7"), a.nonce));
    TLedgerRow row = *ledger.Find(first.address).row;
    EXPECT_EQ(row.checked, "verified");
    EXPECT_EQ(row.reported, MacAddressDigits(first.address));
    EXPECT_EQ(row.device, "BOARD7");
    EXPECT_FALSE(row.checkedAt.empty());

    THandout open = *ledger.Reserve("line", a, "p");
    ExpectConflict([&] { ledger.RecordCheck(Checked(open, "A", TLedgerCheck::lcVerified, "X"), a.nonce); },
                   "as reserved at station A");
    ExpectConflict([&] { ledger.RecordCheck(Checked(first, "B", TLedgerCheck::lcMismatch, "X"), b.nonce); },
                   "the check mismatch of station B");
    // Given back unused, then handed out again: the old hand-out's result is refused.
    ledger.RecordOutcome(
        {open.address, "A", "p", TLedgerOutcome::loReturned, 0, 40, "", "", open.handout, ""}, a.nonce);
    THandout again = *ledger.Reserve("line", b, "p");
    ASSERT_EQ(again.address, open.address);
    ledger.RecordOutcome(Sent(again, "B"), b.nonce);
    ExpectConflict([&] { ledger.RecordCheck(Checked(open, "A", TLedgerCheck::lcUnverified, "X"), a.nonce); },
                   "(hand-out " + std::to_string(again.handout) + ")");
    EXPECT_EQ(ledger.Find(again.address).row->checked, "");

    // A reworked board: its identity on both hand-outs, oldest first; and counted.
    ledger.RecordCheck(Checked(again, "B", TLedgerCheck::lcMismatch, "BOARD7", kBase + 9), b.nonce);
    std::vector<TLedgerRow> board = ledger.FindDevice("BOARD7");
    ASSERT_EQ(board.size(), 3u);
    EXPECT_EQ(board[0].address, first.address);
    EXPECT_EQ(board[1].address, again.address);
    EXPECT_EQ(board[2].address, kBase + 9); // the address the board holds by mistake
    EXPECT_TRUE(ledger.FindDevice("").empty());
    TLedgerCounts counts = ledger.Ranges()[0].counts;
    EXPECT_EQ(counts.verified, 1);
    EXPECT_EQ(counts.mismatch, 1);
    EXPECT_EQ(counts.unverified, 0);
}

// The address a device reports instead of the one it was sent is in that device now: spent in
// the ledger whatever it was, and a conflict when it had been handed out to anyone before.
TEST(LedgerCheck, AnAddressADeviceReportsByMistakeIsSpentAndNeverHandedOut) {
    TLedger ledger(NewLedgerDatabase(kBase, kBase + 19));
    TLedgerWho a = HoldName(ledger, "A"), b = HoldName(ledger, "B");
    std::vector<THandout> ownLease = ledger.Lease("line", a, 2);   // 0, 1
    std::vector<THandout> otherLease = ledger.Lease("line", b, 2); // 2, 3
    THandout otherSent = *ledger.Reserve("line", b, "p");          // 4
    ledger.RecordOutcome(Sent(otherSent, "B"), b.nonce);
    THandout returned = *ledger.Reserve("line", b, "p"); // 5
    ledger.RecordOutcome(
        {returned.address, "B", "p", TLedgerOutcome::loReturned, 0, 40, "", "", returned.handout, ""},
        b.nonce);
    struct Case {
        const char* what;
        uint64_t reported;
        const char* conflict; // empty: none
        const char* state;    // afterwards
    } cases[] = {
        {"never handed out, past the counter", kBase + 15, "", "failed"},
        {"given back unused", returned.address, "", "failed"},
        {"in this station's own lease", ownLease[1].address, "", "failed"},
        {"in another station's lease", otherLease[0].address, "as leased at station B", "failed"},
        {"sent by another station", otherSent.address, "two devices may hold it", "sent"},
        {"of no range", 0x00AA00000001ull, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THandout sent = ownLease[0];
        ledger.RecordOutcome(Sent(sent, "A"), a.nonce);
        auto write = [&] {
            return ledger.RecordCheck(Checked(sent, "A", TLedgerCheck::lcMismatch, "SN9", c.reported),
                                      a.nonce);
        };
        std::optional<std::string> conflict = write();
        EXPECT_EQ(conflict.has_value(), *c.conflict != 0) << conflict.value_or("");
        if (conflict) {
            EXPECT_THAT(*conflict, HasSubstr(c.conflict));
        }
        // Written again after a lost answer: no second conflict.
        if (c.state && std::string(c.state) == "failed") {
            EXPECT_FALSE(write());
        }
        TFindResult f = ledger.Find(c.reported);
        if (!c.state) {
            EXPECT_FALSE(f.row);
            continue;
        }
        ASSERT_TRUE(f.row);
        EXPECT_EQ(f.row->state, c.state);
        if (std::string(c.state) == "failed") {
            EXPECT_EQ(f.row->detail,
                      "in a device: reported by device SN9, which station A sent 001122000000 (hand-out " +
                          std::to_string(sent.handout) + ")");
        }
    }
    // The holder of the lease hears of it at its next write.
    ExpectConflict([&] { ledger.RecordOutcome(Sent(otherLease[0], "B"), b.nonce); },
                   "as failed at station A");
    // Nothing spent goes out again: the rest of the range, and no more.
    std::vector<THandout> rest = ledger.Lease("line", b, 20);
    std::set<uint64_t> spent = {kBase + 15, returned.address, ownLease[1].address, otherLease[0].address};
    for (const THandout& h : rest)
        EXPECT_FALSE(spent.count(h.address)) << MacAddressDigits(h.address);
    EXPECT_EQ(rest.size(), 20u - 6u - 1u); // 0..5 and 6..19 without 15
    EXPECT_TRUE(ledger.Lease("line", b, 1).empty());
}

// A ledger of the version before checks upgrades in place: its rows stay, checks land on them.
TEST(LedgerCheck, ALedgerFromBeforeChecksUpgradesInPlace) {
    const std::string database = PgServer::Shared().CreateDatabase();
    TPgSession session(PgServer::Shared().ConnInfo(database), {});
    const auto& steps = LedgerSchemaSteps();
    ASSERT_EQ(UpgradeLedgerSchema(session, {steps.begin(), steps.begin() + 3}), 0);
    session.Run("SET ledger.client = '3'");
    session.Run("INSERT INTO ledger_range VALUES ('line', " + std::to_string(kBase) + ", " +
                std::to_string(kBase + 9) + ", " + std::to_string(kBase + 1) + ", " + std::to_string(kBase) +
                ", now())");
    session.Run(
        "INSERT INTO ledger_address (address, range_name, state, station, taken_at, handout) VALUES (" +
        std::to_string(kBase) + ", 'line', 'sent', 'A', now(), 7)");
    session.Close();
    TLedger owner(PgServer::Shared().ConnInfo(database));
    EXPECT_EQ(owner.Prepare(), 3);
    TLedgerWho a = HoldName(owner, "A");
    owner.RecordCheck(Checked({kBase, 7}, "A", TLedgerCheck::lcVerified, "OLD1"), a.nonce);
    EXPECT_EQ(owner.Find(kBase).row->checked, "verified");
    EXPECT_EQ(owner.Reserve("line", a, "p")->address, kBase + 1);
    // A program of the version before writes nothing any more.
    try {
        session.Run("SET ledger.client = '3'");
        session.Run("UPDATE ledger_address SET detail = 'x'");
        ADD_FAILURE() << "an older program wrote";
    } catch (const ELedger& e) {
        EXPECT_THAT(e.what(), HasSubstr("older than the ledger's schema"));
    }
}

namespace {

const std::string kMacTxt = "00AABB000000\r\nconfiguration\r\n";

class LedgerCheckSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 19);
        dir_.Write("mac.txt", kMacTxt);
        setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
        setenv("MAC_WRITER_JOURNAL_DIR", (state_.Path() + "/mac-writer").c_str(), 1);
    }
    void TearDown() override { PgServer::Shared().Start(); }
    std::unique_ptr<TLedgerSource> Source(int lease) {
        auto source = std::make_unique<TLedgerSource>(
            TLedgerSettings{conninfo_, "line", "", lease, {1000, 1000}}, "bench1", dir_.Path());
        source->SetConflictSink([this](const std::string& m) { told_.push_back(m); });
        return source;
    }
    // One device: reserved, sent whole with its check to follow; its address.
    std::string Program(TLedgerSource& source) {
        source.Reserve(place_);
        const std::string address = source.Address();
        try {
            source.Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), kVerifyingNote});
        } catch (const EAddressSource&) {
            // An outage, told once; the outcome is kept.
        }
        return address;
    }
    TCheckResult Result(const std::string& address, TCheckOutcome outcome, const std::string& reported,
                        const std::string& device) {
        return {address, place_, kMacTxt.size(), kMacTxt.size(), outcome, reported, device, ""};
    }
    std::string conninfo_;
    TempDir dir_, state_;
    TExchangePlace place_{"bench1", "/dev/ttyUSB0"};
    std::vector<std::string> told_;
};

} // namespace

// The server stops while devices are sent and checked: their outcomes and results wait in
// the journal, across the station's end, and arrive in order on their own hand-outs once
// the server is back; a stop during a check leaves it unverified in the ledger too.
TEST_F(LedgerCheckSourceTest, ResultsAreJournalledFirstAndArriveOnTheirHandOutsAfterAnOutage) {
    auto source = Source(4);
    source->Open();
    const std::string first = Program(*source);
    const long long firstHandout =
        TLedger(OwnerConnInfo(conninfo_)).Find(*ParseMacAddress(first)).row->handout;
    PgServer::Shared().Stop();
    EXPECT_THROW(source->Settle(Result(first, TCheckOutcome::Mismatch, "001122000005", "SN1")),
                 EAddressSource);
    const std::string second = Program(*source); // from the lease, the server away
    source->Settle(Result(second, TCheckOutcome::Verified, second, "SN2"));
    const std::string third = Program(*source); // its check never ends: the station stops
    source->Close();
    PgServer::Shared().Start();

    source = Source(4);
    source->Open();
    EXPECT_EQ(source->Conflicts(), 0u) << ::testing::PrintToString(told_);
    TLedger ledger(OwnerConnInfo(conninfo_));
    TLedgerRow row = *ledger.Find(*ParseMacAddress(first)).row;
    EXPECT_EQ(row.handout, firstHandout);
    EXPECT_EQ(row.checked, "mismatch");
    EXPECT_EQ(row.reported, "001122000005");
    EXPECT_EQ(row.device, "SN1");
    EXPECT_EQ(ledger.Find(kBase + 5).row->state, "failed");
    row = *ledger.Find(*ParseMacAddress(second)).row;
    EXPECT_EQ(row.state, "sent");
    EXPECT_EQ(row.checked, "verified");
    EXPECT_EQ(row.device, "SN2");
    EXPECT_EQ(ledger.Find(*ParseMacAddress(third)).row->checked, "unverified");
    const std::string record = dir_.Read(TProductionRecord::kFileName);
    EXPECT_THAT(record, HasSubstr(third + ",unverified,"));
    EXPECT_THAT(record, HasSubstr("001122000005,mismatch,0,"));
    // The address the first device holds never goes out.
    for (int i = 0; i < 6; ++i) {
        const std::string next = Program(*source);
        EXPECT_NE(next, "001122000005");
        source->Settle(Result(next, TCheckOutcome::Verified, next, ""));
    }
}

// Killed while the server is away, right after a result: the journal alone has it, and the
// next start writes it on its hand-out; a check the kill cut short is unverified.
TEST_F(LedgerCheckSourceTest, AResultInTheJournalOnlySurvivesAKill) {
    const TLedgerSettings settings{conninfo_, "line", "", 1, {1000, 1000}};
    std::optional<uint64_t> checked, cut;
    {
        TLedgerStation station(settings, "bench1", JournalFolder());
        station.Open();
        checked = station.Take("p");
        station.Finish(TLedgerOutcome::loSent, 30, 30, kVerifyingNote, "", true);
        cut = station.Take("p");
        station.Finish(TLedgerOutcome::loSent, 30, 30, kVerifyingNote, "", true);
        PgServer::Shared().Stop();
        EXPECT_TRUE(station.Check(*checked, TLedgerCheck::lcVerified, MacAddressDigits(*checked), "SN7",
                                  std::nullopt));
    } // no Close: as if killed
    PgServer::Shared().Start();
    TLedgerStation station(settings, "bench1", JournalFolder());
    station.Open();
    EXPECT_TRUE(station.TakeConflicts().empty());
    TLedger ledger(OwnerConnInfo(conninfo_));
    TLedgerRow row = *ledger.Find(*checked).row;
    EXPECT_EQ(row.checked, "verified");
    EXPECT_EQ(row.device, "SN7");
    EXPECT_EQ(ledger.Find(*cut).row->checked, "unverified");
    EXPECT_EQ(station.Pending(), 0u);
}

// A device that reports the next address of its station's own lease: that address is never
// sent from here, without a conflict, and stays spent.
TEST_F(LedgerCheckSourceTest, AnAddressOfTheOwnLeaseADeviceHoldsIsNotSent) {
    auto source = Source(5);
    source->Open();
    const std::string first = Program(*source);
    ASSERT_EQ(first, "001122000000");
    source->Settle(Result(first, TCheckOutcome::Mismatch, "001122000001", "SN1"));
    EXPECT_EQ(Program(*source), "001122000002");
    source->Close();
    source = Source(5);
    source->Open();
    EXPECT_EQ(Program(*source), "001122000003");
    EXPECT_EQ(source->Conflicts(), 0u) << ::testing::PrintToString(told_);
    TLedgerRow held = *TLedger(OwnerConnInfo(conninfo_)).Find(kBase + 1).row;
    EXPECT_EQ(held.state, "failed");
    EXPECT_EQ(held.device, "SN1");
}

// A device reporting an address another station holds: spent, and a conflict in the record
// and told. And an address the record shows as possibly in a device, handed out by the
// ledger: burnt and a conflict line too.
TEST_F(LedgerCheckSourceTest, ConflictsAreRecordedAndTold) {
    TLedger ledger(OwnerConnInfo(conninfo_));
    TLedgerWho other = HoldName(ledger, "bench2");
    THandout held = ledger.Lease("line", other, 1).front(); // 000000
    auto source = Source(1);
    source->Open();
    const std::string sent = Program(*source); // 000001
    source->Settle(Result(sent, TCheckOutcome::Mismatch, MacAddressDigits(held.address), "SN1"));
    ASSERT_EQ(source->Conflicts(), 1u);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_THAT(told_[0], HasSubstr("Ledger conflict: The device of 001122000001"));
    EXPECT_THAT(told_[0], HasSubstr("as leased at station bench2"));
    EXPECT_EQ(ledger.Find(held.address).row->state, "failed");

    // The record of this station shows 000003 in a device; the ledger hands it out next.
    source.reset();
    dir_.Write(TProductionRecord::kFileName,
               dir_.Read(TProductionRecord::kFileName) +
                   RecordLineText({"2026-01-02T03:04:05.678Z", place_, "001122000003", "sent", 19, 19, ""}) +
                   "\n");
    source = Source(1);
    source->Open();
    EXPECT_EQ(Program(*source), "001122000002");
    EXPECT_THROW(source->Reserve(place_), EAddressSource);
    EXPECT_EQ(source->Conflicts(), 1u);
    ASSERT_EQ(told_.size(), 2u);
    EXPECT_THAT(told_[1], HasSubstr("the ledger handed out 001122000003, which the production record"));
    const std::string record = dir_.Read(TProductionRecord::kFileName);
    EXPECT_THAT(record, HasSubstr(",001122000000,conflict,0,"));
    EXPECT_THAT(record, HasSubstr(",001122000003,conflict,0,"));
    EXPECT_EQ(ledger.Find(kBase + 3).row->state, "failed");
}

// Without a check, the identity seen before "S" goes to the ledger with the outcome.
TEST_F(LedgerCheckSourceTest, AnIdentityWithoutACheckGoesWithTheOutcome) {
    auto source = Source(1);
    source->Open();
    source->Reserve(place_);
    const std::string address = source->Address();
    source->Finish({TOutcome::Sent, kMacTxt.size(), kMacTxt.size(), "device=SN3"});
    TLedgerRow row = *TLedger(OwnerConnInfo(conninfo_)).Find(*ParseMacAddress(address)).row;
    EXPECT_EQ(row.device, "SN3");
    EXPECT_EQ(row.checked, "");
    EXPECT_EQ(TLedger(OwnerConnInfo(conninfo_)).FindDevice("SN3").size(), 1u);
}
