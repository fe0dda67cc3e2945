// The yield report over the shared ledger: every station's hand-outs, an address a record
// read shows counted once, from the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "LedgerDatabase.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSettings.h"
#include "station/ProductionRecord.h"
#include "station/ReportCommand.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr uint64_t kBase = 0x001122000000ull;

} // namespace

TEST(LedgerReport, CountsEveryStationsHandOutsOnce) {
    const std::string conninfo = NewLedgerDatabase(kBase, kBase + 19);
    TLedger ledger(conninfo);
    TLedgerWho a = HoldName(ledger, "A"), b = HoldName(ledger, "B");
    auto outcome = [&](const THandout& h, const TLedgerWho& who, TLedgerOutcome o, const std::string& detail,
                       const std::string& device = "") {
        ledger.RecordOutcome({h.address, who.station, "p" + who.station, o,
                              o == TLedgerOutcome::loSent ? 19 : 3, 19, detail, "", h.handout, device},
                             who.nonce);
    };
    auto check = [&](const THandout& h, const TLedgerWho& who, TLedgerCheck c, const std::string& device) {
        TLedgerCheckRecord r;
        r.address = h.address;
        r.station = who.station;
        r.handout = h.handout;
        r.check = c;
        r.reported = MacAddressDigits(h.address);
        r.device = device;
        r.port = "p" + who.station;
        ledger.RecordCheck(r, who.nonce);
    };
    // A: one sent and verified (also in A's record), and one given back below.
    const THandout a1 = *ledger.Reserve("line", a, "pA");
    outcome(a1, a, TLedgerOutcome::loSent, "", "BOARD1");
    check(a1, a, TLedgerCheck::lcVerified, "BOARD1");
    // B: a failure with markup and a comma in its reason, a mismatch, one still reserved.
    const THandout b1 = *ledger.Reserve("line", b, "pB");
    outcome(b1, b, TLedgerOutcome::loFailed, "port lost, <again>");
    const THandout b2 = *ledger.Reserve("line", b, "pB");
    outcome(b2, b, TLedgerOutcome::loSent, "", "BOARD2");
    check(b2, b, TLedgerCheck::lcMismatch, "BOARD2");
    ASSERT_TRUE(ledger.Reserve("line", b, "pB"));
    // Given back last: an address given back is the next one handed out, and the ledger
    // keeps its last hand-out only.
    const THandout a2 = *ledger.Reserve("line", a, "pA");
    outcome(a2, a, TLedgerOutcome::loReturned, "no answer");

    TempDir dir;
    const std::string t = RecordTime();
    const TExchangePlace placeA{"A", "pA"};
    const std::string addr = MacAddressDigits(a1.address);
    dir.Write("mac-record.csv",
              std::string(TProductionRecord::kHeader) + "\n" +
                  RecordLineText({t, placeA, addr, "reserved", 0, 19, ""}) + "\n" +
                  RecordLineText({t, placeA, addr, "sent", 19, 19, "device=BOARD1"}) + "\n" +
                  RecordLineText({t, placeA, addr, "verified", 19, 19, "device=BOARD1"}) + "\n");
    std::ostringstream out, err;
    ASSERT_EQ(RunReportCommand({"--ledger", OwnerConnInfo(conninfo), "--csv", "--utc"}, dir.Path(), out, err),
              0)
        << err.str();
    const std::string csv = out.str();
    //                       exchanges boards retests programmed verified mismatch unverified failed
    EXPECT_THAT(csv, HasSubstr("\nall,A,pA,2,2,0,1,1,0,0,1,0.5000,"));
    EXPECT_THAT(csv, HasSubstr("\nall,B,pB,2,2,0,1,0,1,0,1,0.0000,"));
    EXPECT_THAT(csv, HasSubstr("all,all,all,4,4,0,2,1,1,0,2,0.2500,"));
    EXPECT_THAT(csv, HasSubstr("B,pB,\"failed: port lost, <again>\",1"));
    EXPECT_THAT(csv, HasSubstr("A,pA,given-back: no answer,1"));

    // The ledger stored for the stations is the default; "none" leaves it out.
    // (A station's own role may not read other stations' rows: the stored setting here is the owner's.)
    TLedgerSettings stored;
    stored.conninfo = OwnerConnInfo(conninfo);
    stored.range = "line";
    StoreLedgerSettings(stored);
    for (const char* choice : {"stored", "none"}) {
        std::vector<std::string> args = {"--csv", "--utc"};
        if (std::string(choice) == "none") args.insert(args.end(), {"--ledger", "none"});
        std::ostringstream o, e;
        ASSERT_EQ(RunReportCommand(args, dir.Path(), o, e), 0) << e.str();
        EXPECT_THAT(o.str(),
                    HasSubstr(std::string(choice) == "none" ? "all,all,all,1,1," : "all,all,all,4,4,"))
            << choice;
    }
    stored.conninfo.clear();
    StoreLedgerSettings(stored);

    // An unreachable ledger: the records alone, said on standard error, status 1.
    std::ostringstream out2, err2;
    EXPECT_EQ(RunReportCommand({"--ledger", "host=/nonexistent-socket-folder dbname=x", "--csv", "--utc"},
                               dir.Path(), out2, err2),
              1);
    EXPECT_THAT(err2.str(), HasSubstr("could not be read"));
    EXPECT_THAT(out2.str(), HasSubstr("all,all,all,1,1,0,1,1,0,0,0,1.0000,"));
    EXPECT_THAT(out2.str(), Not(HasSubstr("pB")));
}
