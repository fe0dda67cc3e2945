// The ledger against a real PostgreSQL server of this program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "support/PgServer.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;

class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override { database_ = PgServer::Shared().CreateDatabase(); }
    std::string ConnInfo() const { return PgServer::Shared().ConnInfo(database_); }
    // A prepared ledger with one range of `size` addresses.
    std::unique_ptr<TLedger> Ledger(uint64_t size = 0) {
        auto ledger = std::make_unique<TLedger>(ConnInfo());
        ledger->Prepare();
        if (size) ledger->CreateRange("line", kBase, kBase + size - 1);
        return ledger;
    }
    static TLedgerOutcomeRecord Outcome(THandout h, const std::string& station, TLedgerOutcome outcome,
                                        long long sent = 40) {
        return {h.address, station, "/dev/ttyUSB0", outcome, sent, 40, "", "", h.handout, ""};
    }
    // The station's name, held once per test.
    TLedgerWho Who(const std::string& name) {
        if (!who_.count(name)) {
            TLedger ledger(ConnInfo());
            who_[name] = HoldName(ledger, name);
        }
        return who_[name];
    }
    // Records through the station's own name.
    void Record(TLedger& ledger, const TLedgerOutcomeRecord& o) {
        ledger.RecordOutcome(o, Who(o.station).nonce);
    }
    std::string database_;
    std::map<std::string, TLedgerWho> who_;
};

TEST(LedgerAddressTest, ParsesTheFormsAnOperatorTypes) {
    EXPECT_EQ(ParseMacAddress("001122AABBCC"), 0x001122AABBCCull);
    EXPECT_EQ(ParseMacAddress("00:11:22:aa:bb:cc"), 0x001122AABBCCull);
    EXPECT_EQ(ParseMacAddress("00-11-22-AA-BB-CC"), 0x001122AABBCCull);
    for (const char* bad :
         {"", "001122AABBC", "001122AABBCCD", "00:11:22:AA:BBCC", "0011:22AABBCC", "00112G AABBCC"})
        EXPECT_FALSE(ParseMacAddress(bad)) << bad;
    EXPECT_EQ(MacAddressDigits(0x00A0000F0001ull), "00A0000F0001");
}

TEST_F(LedgerTest, SchemaIsCreatedOnceAndUpgradedInOneTransaction) {
    TPgSession session(ConnInfo(), {});
    const auto& steps = LedgerSchemaSteps();
    ASSERT_GE(steps.size(), 2u);
    // A database of the first version with an address in it, as an older program left it.
    EXPECT_EQ(UpgradeLedgerSchema(session, {steps[0]}), 0);
    EXPECT_EQ(LedgerSchemaVersion(session), 1);
    session.Run("INSERT INTO ledger_range VALUES ('old', 10, 20, 12, 10, now())");
    session.Run("INSERT INTO ledger_address (address, range_name, state, station, taken_at) "
                "VALUES (10, 'old', 'sent', 'a', now()), (11, 'old', 'returned', 'a', now())");

    // A step that fails leaves the database exactly as it was.
    std::vector<std::string> broken = steps;
    broken.push_back("CREATE TABLE ledger_extra (x integer); SELECT 1 / 0");
    EXPECT_THROW(UpgradeLedgerSchema(session, broken), ELedger);
    EXPECT_EQ(LedgerSchemaVersion(session), 1);
    EXPECT_EQ(session
                  .Run("SELECT to_regclass('ledger_extra') IS NULL AND to_regclass('ledger_address_station') "
                       "IS NULL")
                  .Text(0, 0),
              "t");

    TLedger ledger(ConnInfo());
    EXPECT_EQ(ledger.Prepare(), 1);
    EXPECT_EQ(LedgerSchemaVersion(session), int(steps.size()));
    EXPECT_EQ(ledger.Prepare(), int(steps.size()));
    // The old rows survive the upgrade, and the returned one goes out first, under a new hand-out.
    auto again = ledger.Reserve("old", Who("b"), "p");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, 11u);
    EXPECT_GT(again->handout, 0);
    EXPECT_EQ(ledger.Find(11).row->issues, 2);
    EXPECT_EQ(ledger.Find(10).row->handout, 0);
    EXPECT_EQ(ledger.Reserve("old", Who("b"), "p")->address, 12u);
    // A program from before hand-out numbers writes nothing: its session lacks the marker.
    try {
        session.Run("RESET ledger.client");
        session.Run("UPDATE ledger_address SET state = 'sent' WHERE address = 12");
        ADD_FAILURE() << "an old program's write was taken";
    } catch (const ELedger& e) {
        EXPECT_NE(std::string(e.what()).find("older than the ledger's schema"), std::string::npos)
            << e.what();
    }
    session.Close();

    session.Run("UPDATE ledger_schema SET version = 99");
    try {
        ledger.Prepare();
        FAIL() << "a newer schema was used";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfSchema);
        EXPECT_NE(std::string(e.what()).find("99"), std::string::npos);
    }
}

TEST_F(LedgerTest, RangesMustKeepTheirUpperDigitsAndNotOverlap) {
    auto ledger = Ledger(100);
    struct Case {
        const char* name;
        uint64_t first, last;
    } bad[] = {
        {"upper", 0x001122FFFFFEull, 0x001123000001ull}, // lower six carry into the upper six
        {"reversed", 0x002200000010ull, 0x002200000001ull}, {"overlap", kBase + 99, kBase + 200},
        {"line", 0x003300000000ull, 0x003300000010ull}, // the name is taken
        {"", 0x004400000000ull, 0x004400000010ull},
    };
    for (const auto& c : bad) {
        try {
            ledger->CreateRange(c.name, c.first, c.last);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const ELedger& e) {
            EXPECT_EQ(e.Fault(), TLedgerFault::lfConfig) << c.name;
        }
    }
    ledger->CreateRange("next", kBase + 100, kBase + 0xFFFFFF);
    ASSERT_EQ(ledger->Ranges().size(), 2u);
    EXPECT_EQ(ledger->Ranges()[1].Left(), 0xFFFFFF - 100 + 1);
    EXPECT_THROW(ledger->Reserve("missing", Who("a"), "p"), ELedger);
}

TEST_F(LedgerTest, ReturnedAddressesGoOutFirstAndSpentOnesNever) {
    auto ledger = Ledger(10);
    THandout a = *ledger->Reserve("line", Who("A"), "p");
    THandout b = *ledger->Reserve("line", Who("A"), "p");
    THandout c = *ledger->Reserve("line", Who("B"), "p");
    EXPECT_EQ(std::vector<uint64_t>({a.address, b.address, c.address}),
              std::vector<uint64_t>({kBase, kBase + 1, kBase + 2}));
    Record(*ledger, Outcome(a, "A", TLedgerOutcome::loSent));
    Record(*ledger, Outcome(b, "A", TLedgerOutcome::loReturned, 0));
    Record(*ledger, Outcome(c, "B", TLedgerOutcome::loFailed, 3));
    // Only the one given back before anything went out is handed out again, as a new hand-out.
    THandout again = *ledger->Reserve("line", Who("B"), "q");
    EXPECT_EQ(again.address, b.address);
    EXPECT_GT(again.handout, b.handout);
    EXPECT_EQ(ledger->Reserve("line", Who("B"), "q")->address, kBase + 3);
    TLedgerRow row = *ledger->Find(b.address).row;
    EXPECT_EQ(row.state, "reserved");
    EXPECT_EQ(row.station, "B");
    EXPECT_EQ(row.issues, 2);
    EXPECT_FALSE(row.sent);
}

TEST_F(LedgerTest, AWriteSettlesOnlyTheHandOutItNames) {
    auto ledger = Ledger(10);
    THandout first = *ledger->Reserve("line", Who("A"), "p");
    Record(*ledger, Outcome(first, "A", TLedgerOutcome::loSent));
    EXPECT_NO_THROW(Record(*ledger, Outcome(first, "A", TLedgerOutcome::loSent))); // a lost answer's repeat
    THandout given = *ledger->Reserve("line", Who("A"), "p");
    Record(*ledger, Outcome(given, "A", TLedgerOutcome::loReturned, 0));
    // The same address to the same station again: a newer hand-out.
    THandout newer = *ledger->Reserve("line", Who("A"), "p");
    ASSERT_EQ(newer.address, given.address);
    // The late repeat of the old return (its answer was lost) leaves the new hand-out alone.
    EXPECT_NO_THROW(Record(*ledger, Outcome(given, "A", TLedgerOutcome::loReturned, 0)));
    EXPECT_EQ(ledger->Find(given.address).row->state, "reserved");
    struct Case {
        const char* what;
        TLedgerOutcomeRecord outcome;
    } wrong[] = {
        {"another station", Outcome(newer, "B", TLedgerOutcome::loSent)},
        {"a different outcome", Outcome(first, "A", TLedgerOutcome::loReturned, 0)},
        {"never handed out", Outcome({kBase + 5, 1}, "A", TLedgerOutcome::loSent)},
        {"an older hand-out's send", Outcome(given, "A", TLedgerOutcome::loSent)},
    };
    for (const Case& c : wrong) {
        try {
            Record(*ledger, c.outcome);
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const ELedger& e) {
            EXPECT_EQ(e.Fault(), TLedgerFault::lfConflict) << c.what;
        }
    }
    EXPECT_EQ(ledger->Find(first.address).row->state, "sent");
    EXPECT_EQ(ledger->Find(newer.address).row->state, "reserved");
}

TEST_F(LedgerTest, ExhaustionIsSharedByAllStations) {
    auto a = Ledger(5);
    TLedger b(ConnInfo());
    std::vector<THandout> lease = b.Lease("line", Who("B"), 3);
    EXPECT_EQ(lease.size(), 3u);
    EXPECT_TRUE(a->Reserve("line", Who("A"), "p"));
    // Near the end a lease gets what is left.
    EXPECT_EQ(b.Lease("line", Who("B"), 3).size(), 1u);
    EXPECT_FALSE(a->Reserve("line", Who("A"), "p"));
    EXPECT_TRUE(b.Lease("line", Who("B"), 3).empty());
    EXPECT_EQ(a->Ranges()[0].Left(), 0);
    // A give-back is there for whoever asks next.
    EXPECT_EQ(b.ReturnHandouts(Who("B"), {lease[1]}), 1);
    EXPECT_EQ(a->Reserve("line", Who("A"), "p")->address, lease[1].address);
    EXPECT_FALSE(b.Reserve("line", Who("B"), "p"));
}

TEST_F(LedgerTest, ANameIsHeldByOneProcessAndAReleaseBurnsWhatItHeld) {
    auto ledger = Ledger(100);
    TLedgerWho a = Who("A");
    std::vector<THandout> lease = ledger->Lease("line", a, 5);
    ASSERT_EQ(lease.size(), 5u);
    Record(*ledger, Outcome(lease[0], "A", TLedgerOutcome::loSent));
    Record(*ledger, Outcome(lease[1], "A", TLedgerOutcome::loShort, 7));
    // Only unused addresses of the station's own lease go back.
    EXPECT_EQ(ledger->ReturnHandouts(Who("B"), {lease[2]}), 0);
    EXPECT_EQ(ledger->ReturnHandouts(a, {lease[0], lease[2], lease[3]}), 2);
    EXPECT_EQ(ledger->Held(a), std::vector<THandout>({lease[4]}));

    // Another process may not take the name, nor write with an old nonce.
    TLedgerHolder other{"A", "other-token", "h2", "b2", "1@1", "n2", ""};
    try {
        ledger->Claim(other, {}, nullptr);
        ADD_FAILURE() << "a second process took the name";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfNameInUse);
        EXPECT_NE(std::string(e.what()).find("in use at host test-host"), std::string::npos) << e.what();
    }
    THandout pressed = *ledger->Reserve("line", a, "p");
    EXPECT_EQ(pressed.address, lease[2].address); // a returned one goes out first
    EXPECT_THROW(ledger->Reserve("line", {"A", "stale"}, "p"), ELedger);

    TReleaseResult released = ledger->Release("A");
    EXPECT_TRUE(released.held);
    EXPECT_EQ(released.failed, 2);
    // Both may be in a device (the lease's from a journal that may still run): spent.
    for (const THandout& h : {lease[4], pressed}) {
        EXPECT_EQ(ledger->Find(h.address).row->state, "failed");
        EXPECT_EQ(ledger->Find(h.address).row->detail, "released; may be in a device");
    }
    // The released process finds its name gone at its next write.
    try {
        Record(*ledger, Outcome(pressed, "A", TLedgerOutcome::loSent));
        ADD_FAILURE() << "a released process wrote";
    } catch (const ELedger& e) {
        EXPECT_EQ(e.Fault(), TLedgerFault::lfNameLost);
    }
    EXPECT_THROW(ledger->Lease("line", a, 5), ELedger);
    // The name is free for a new holder; the returned addresses go out again, none of the burnt.
    who_.erase("A");
    EXPECT_EQ(ledger->Reserve("line", Who("A"), "p")->address, lease[3].address);
    EXPECT_TRUE(ledger->Free(Who("B")));
    TRangeStatus status = ledger->Ranges()[0];
    EXPECT_EQ(status.counts.sent, 1);
    EXPECT_EQ(status.counts.shortSent, 1);
    EXPECT_EQ(status.counts.failed, 2);
    EXPECT_EQ(status.counts.returned, 0);
    EXPECT_EQ(status.counts.reserved, 1);
}

TEST_F(LedgerTest, ExportAndFindShowWhatHappened) {
    auto ledger = Ledger(10);
    THandout a = *ledger->Reserve("line", Who("A, hall 2"), "/dev/ttyUSB0");
    TLedgerOutcomeRecord failed = Outcome(a, "A, hall 2", TLedgerOutcome::loFailed, 3);
    failed.detail = "write: \"Input/output error\"";
    failed.time = "2026-01-02T03:04:05.678Z";
    Record(*ledger, failed);
    std::ostringstream csv;
    ledger->ExportCsv(csv);
    std::string text = csv.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "address,range,state,station,port,taken_at,outcome_at,sent,total,issues,handout,detail,checked,"
              "reported,device,checked_at,serial");
    std::string line = text.substr(text.find('\n') + 1);
    EXPECT_EQ(line.substr(0, 47), "001122000000,line,failed,\"A, hall 2\",/dev/ttyUS");
    EXPECT_NE(line.find(",2026-01-02T03:04:05.678Z,3,40,1," + std::to_string(a.handout) +
                        ",\"write: \"\"Input/output error\"\"\",,,,,\n"),
              std::string::npos)
        << line;

    TFindResult found = ledger->Find(a.address);
    ASSERT_TRUE(found.row);
    EXPECT_EQ(found.row->detail, failed.detail);
    EXPECT_EQ(found.range, "line");
    found = ledger->Find(kBase + 9);
    EXPECT_FALSE(found.row);
    EXPECT_EQ(found.range, "line");
    EXPECT_EQ(ledger->Find(kBase + 10).range, "");
}

// Several stations at once, each on its own connection, some giving addresses back:
// no address is ever held by two stations, and every one handed out is in the ledger.
void RunStations(const std::string& conninfo, int stations, int presses, int* retries) {
    std::mutex lock;
    std::map<uint64_t, std::string> holder;
    std::vector<std::string> faults;
    std::vector<std::thread> threads;
    std::atomic<int> retried{0};
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] {
            std::string name = "S" + std::to_string(s);
            try {
                TLedger ledger(conninfo);
                TLedgerWho who = HoldName(ledger, name);
                for (int i = 0; i < presses; ++i) {
                    std::optional<THandout> h = ledger.Reserve("line", who, "p");
                    if (!h) break;
                    const uint64_t* a = &h->address;
                    bool giveBack = (i + s) % 4 == 0;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        if (holder.count(*a))
                            faults.push_back(MacAddressDigits(*a) + " held by " + holder[*a] + " and " +
                                             name);
                        if (!giveBack) holder[*a] = name;
                    }
                    ledger.RecordOutcome({*a, name, "p",
                                          giveBack ? TLedgerOutcome::loReturned : TLedgerOutcome::loSent,
                                          giveBack ? 0 : 40, 40, "", "", h->handout, ""},
                                         who.nonce);
                }
                retried += ledger.Session().Retries();
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> g(lock);
                faults.push_back(name + ": " + e.what());
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& f : faults)
        ADD_FAILURE() << f;
    size_t sent = 0;
    for (const auto& row : LedgerRows(conninfo))
        if (row[2] == "sent") {
            ++sent;
            EXPECT_EQ(holder.count(*ParseMacAddress(row[0])), 1u) << row[0];
        }
    EXPECT_EQ(sent, holder.size());
    *retries = retried;
}

TEST_F(LedgerTest, ConcurrentStationsNeverShareAnAddress) {
    Ledger(100000);
    int retries = 0;
    RunStations(ConnInfo(), 8, 40, &retries);
}

TEST_F(LedgerTest, SerializationFailuresAreRunAgain) {
    // A server that runs everything serializable makes contending stations fail and retry.
    PgServer::Shared().Sql("ALTER DATABASE " + database_ +
                           " SET default_transaction_isolation = 'serializable'");
    Ledger(100000);
    int retries = 0;
    RunStations(ConnInfo(), 8, 40, &retries);
    EXPECT_GT(retries, 0);
}

TEST_F(LedgerTest, ConcurrentStationsUseUpARangeExactly) {
    Ledger(150);
    int retries = 0;
    // 8 x 40 presses want more than there is: the range runs dry for everyone, no address twice.
    RunStations(ConnInfo(), 8, 40, &retries);
    TLedger check(ConnInfo());
    TRangeStatus status = check.Ranges()[0];
    EXPECT_EQ(status.fresh, 0);
    EXPECT_EQ(status.counts.sent + status.counts.returned, 150);
}

} // namespace
