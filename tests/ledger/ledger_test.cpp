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
    static TLedgerOutcomeRecord Outcome(uint64_t address, const std::string& station, TLedgerOutcome outcome,
                                        long long sent = 40) {
        return {address, station, "/dev/ttyUSB0", outcome, sent, 40, "", ""};
    }
    std::string database_;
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
    // The old rows survive the upgrade, and the returned one goes out first.
    EXPECT_EQ(ledger.Reserve("old", "b", "p"), 11u);
    EXPECT_EQ(ledger.Find(11).row->issues, 2);
    EXPECT_EQ(ledger.Reserve("old", "b", "p"), 12u);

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
    EXPECT_THROW(ledger->Reserve("missing", "a", "p"), ELedger);
}

TEST_F(LedgerTest, ReturnedAddressesGoOutFirstAndSpentOnesNever) {
    auto ledger = Ledger(10);
    uint64_t a = *ledger->Reserve("line", "A", "p");
    uint64_t b = *ledger->Reserve("line", "A", "p");
    uint64_t c = *ledger->Reserve("line", "B", "p");
    EXPECT_EQ(std::vector<uint64_t>({a, b, c}), std::vector<uint64_t>({kBase, kBase + 1, kBase + 2}));
    ledger->RecordOutcome(Outcome(a, "A", TLedgerOutcome::loSent));
    ledger->RecordOutcome(Outcome(b, "A", TLedgerOutcome::loReturned, 0));
    ledger->RecordOutcome(Outcome(c, "B", TLedgerOutcome::loFailed, 3));
    // Only the one given back before anything went out is handed out again.
    EXPECT_EQ(ledger->Reserve("line", "B", "q"), b);
    EXPECT_EQ(ledger->Reserve("line", "B", "q"), kBase + 3);
    TLedgerRow row = *ledger->Find(b).row;
    EXPECT_EQ(row.state, "reserved");
    EXPECT_EQ(row.station, "B");
    EXPECT_EQ(row.issues, 2);
    EXPECT_FALSE(row.sent);
}

TEST_F(LedgerTest, AnOutcomeWrittenTwiceIsAcceptedAndADisagreementIsNot) {
    auto ledger = Ledger(10);
    uint64_t a = *ledger->Reserve("line", "A", "p");
    ledger->RecordOutcome(Outcome(a, "A", TLedgerOutcome::loSent));
    EXPECT_NO_THROW(ledger->RecordOutcome(Outcome(a, "A", TLedgerOutcome::loSent)));
    for (auto wrong :
         {Outcome(a, "B", TLedgerOutcome::loSent), Outcome(a, "A", TLedgerOutcome::loReturned, 0),
          Outcome(kBase + 5, "A", TLedgerOutcome::loSent)}) {
        try {
            ledger->RecordOutcome(wrong);
            ADD_FAILURE() << "accepted " << wrong.station << " " << LedgerOutcomeName(wrong.outcome);
        } catch (const ELedger& e) {
            EXPECT_EQ(e.Fault(), TLedgerFault::lfConflict);
        }
    }
    EXPECT_EQ(ledger->Find(a).row->state, "sent");
}

TEST_F(LedgerTest, ExhaustionIsSharedByAllStations) {
    auto a = Ledger(5);
    TLedger b(ConnInfo());
    std::vector<uint64_t> lease = b.Lease("line", "B", 3);
    EXPECT_EQ(lease.size(), 3u);
    EXPECT_TRUE(a->Reserve("line", "A", "p"));
    // Near the end a lease gets what is left.
    EXPECT_EQ(b.Lease("line", "B", 3).size(), 1u);
    EXPECT_FALSE(a->Reserve("line", "A", "p"));
    EXPECT_TRUE(b.Lease("line", "B", 3).empty());
    EXPECT_EQ(a->Ranges()[0].Left(), 0);
    // A give-back is there for whoever asks next.
    EXPECT_EQ(b.ReturnLeased("B", {lease[1]}), 1);
    EXPECT_EQ(a->Reserve("line", "A", "p"), lease[1]);
    EXPECT_FALSE(b.Reserve("line", "B", "p"));
}

TEST_F(LedgerTest, LeasesAreReturnedAtACleanCloseAndReleasedByAnOperatorAfterACrash) {
    auto ledger = Ledger(100);
    std::vector<uint64_t> lease = ledger->Lease("line", "A", 5);
    ASSERT_EQ(lease.size(), 5u);
    ledger->RecordOutcome(Outcome(lease[0], "A", TLedgerOutcome::loSent));
    ledger->RecordOutcome(Outcome(lease[1], "A", TLedgerOutcome::loShort, 7));
    // Only unused addresses of the station's own lease go back.
    EXPECT_EQ(ledger->ReturnLeased("B", {lease[2]}), 0);
    EXPECT_EQ(ledger->ReturnLeased("A", {lease[0], lease[2], lease[3], lease[4]}), 3);

    // A station that dies keeps what it held until it is released.
    std::vector<uint64_t> crashed = ledger->Lease("line", "C", 3);
    EXPECT_EQ(crashed, std::vector<uint64_t>({lease[2], lease[3], lease[4]}));
    uint64_t pressed = *ledger->Reserve("line", "C", "p");
    auto stations = ledger->Stations("line");
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[1].station, "C");
    EXPECT_EQ(stations[1].counts.leased, 3);
    EXPECT_EQ(stations[1].counts.reserved, 1);
    EXPECT_EQ(ledger->Ranges()[0].counts.leased, 3);

    TReleaseResult released = ledger->Release("C");
    EXPECT_EQ(released.returned, 3);
    EXPECT_EQ(released.failed, 1);
    // The pressed address may be in a device: it is spent, the unused lease is not.
    EXPECT_EQ(ledger->Find(pressed).row->state, "failed");
    EXPECT_EQ(ledger->Reserve("line", "D", "p"), lease[2]);
    TRangeStatus status = ledger->Ranges()[0];
    EXPECT_EQ(status.counts.sent, 1);
    EXPECT_EQ(status.counts.shortSent, 1);
    EXPECT_EQ(status.counts.failed, 1);
    EXPECT_EQ(status.counts.returned, 2);
    EXPECT_EQ(status.counts.reserved, 1);
    EXPECT_EQ(status.fresh, 100 - 6);
}

TEST_F(LedgerTest, ExportAndFindShowWhatHappened) {
    auto ledger = Ledger(10);
    uint64_t a = *ledger->Reserve("line", "A, hall 2", "/dev/ttyUSB0");
    TLedgerOutcomeRecord failed = Outcome(a, "A, hall 2", TLedgerOutcome::loFailed, 3);
    failed.detail = "write: \"Input/output error\"";
    failed.time = "2026-01-02T03:04:05.678Z";
    ledger->RecordOutcome(failed);
    std::ostringstream csv;
    ledger->ExportCsv(csv);
    std::string text = csv.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "address,range,state,station,port,taken_at,outcome_at,sent,total,issues,detail");
    std::string line = text.substr(text.find('\n') + 1);
    EXPECT_EQ(line.substr(0, 47), "001122000000,line,failed,\"A, hall 2\",/dev/ttyUS");
    EXPECT_NE(line.find(",2026-01-02T03:04:05.678Z,3,40,1,\"write: \"\"Input/output error\"\"\"\n"),
              std::string::npos)
        << line;

    TFindResult found = ledger->Find(a);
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
                for (int i = 0; i < presses; ++i) {
                    std::optional<uint64_t> a = ledger.Reserve("line", name, "p");
                    if (!a) break;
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
                                          giveBack ? 0 : 40, 40, "", ""});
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
