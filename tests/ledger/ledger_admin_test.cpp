// `mac-station ledger ...` against a real server, with this program's own settings store.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "LedgerDatabase.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAdmin.h"
#include "ledger/LedgerSettings.h"
#include "support/PgServer.h"

namespace {

using Result = TLedgerCommandResult;

TEST(LedgerAdminTest, BadArgumentsAreRefusedWithStatus2) {
    std::string conninfo = PgServer::Shared().ConnInfo();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "mac-station ledger COMMAND"},
        {{"status"}, "no ledger is set"},
        {{"frobnicate", "--ledger", conninfo}, "unknown command frobnicate"},
        {{"status", "--colour", "red"}, "unknown option --colour"},
        {{"use", conninfo, "--range", "line", "--lease", "many"}, "--lease needs a positive number"},
        {{"use", conninfo, "--range"}, "--range needs a value"},
        {{"use", conninfo + " password=hunter2", "--range", "line"}, "holds a password"},
        {{"use", conninfo + " sslpassword=hunter2", "--range", "line"}, "holds a password (sslpassword)"},
        {{"use", "postgresql://station:hunter2@db1/line", "--range", "line"}, "holds a password"},
        {{"status", "--ledger", "postgres://db1/line?password=hunter2"}, "holds a password"},
        {{"use", conninfo}, "needs the name of its range"},
        {{"init", "line", "001122000000", "--ledger", conninfo}, "init takes no range or all"},
        {{"init", "line", "001122000000", "001123000000", "--ledger", conninfo},
         "share their upper six digits"},
        // The second company's MA-S block begins at 70B3D5DD5000.
        {{"init", "line", "70B3D5DD4F00", "70B3D5DD50FF", "--ledger", conninfo},
         "crosses the edge of the block of 70B3D5DD4F00: MAC block 70:B3:D5:DD:40:00 to 70:B3:D5:DD:4F:FF"},
        {{"init", "line", "011122000000", "0111220000FF", "--ledger", conninfo}, "is a multicast address"},
        {{"find", "00:11:22", "--ledger", conninfo}, "find needs a MAC address"},
        {{"release", "--ledger", conninfo}, "release needs the station's name"},
    };
    for (const auto& c : cases) {
        Result r = RunLedger(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(LoadLedgerSettings().Enabled());
}

TEST(LedgerAdminTest, UseInitStatusFindExportRelease) {
    PgServer& server = PgServer::Shared();
    std::string conninfo = server.ConnInfo(server.CreateDatabase());
    Result r = RunLedger({"use", conninfo, "--range", "line", "--station", "bench-1", "--lease", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    TLedgerSettings stored = LoadLedgerSettings();
    EXPECT_EQ(stored.conninfo, conninfo);
    EXPECT_EQ(stored.range, "line");
    EXPECT_EQ(stored.station, "bench-1");
    EXPECT_EQ(stored.lease, 20);

    // The stored setting serves every other command.
    r = RunLedger({"init", "line", "00:11:22:00:00:00", "0011220000FF"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("schema created"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Range line: 001122000000 to 0011220000FF"), std::string::npos) << r.out;
    // Nothing to do is said so, not "upgraded".
    r = RunLedger({"init"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": schema version "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", up to date\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("upgraded"), std::string::npos) << r.out;

    // A range the ledger does not have is refused when it is set, and nothing is stored.
    r = RunLedger({"use", conninfo, "--range", "lien"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ledger: The ledger has no range named lien (its ranges: line)\n");
    EXPECT_EQ(LoadLedgerSettings().range, "line");

    {
        TLedger ledger(conninfo);
        TLedgerWho a = HoldName(ledger, "A"), b = HoldName(ledger, "B");
        THandout h = *ledger.Reserve("line", a, "/dev/ttyS0");
        ledger.RecordOutcome(
            {h.address, "A", "/dev/ttyS0", TLedgerOutcome::loSent, 30, 30, "", "", h.handout, ""}, a.nonce);
        ledger.Lease("line", b, 4);
        ledger.Reserve("line", b, "/dev/ttyS1");
    }
    r = RunLedger({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find(
            "range line 001122000000-0011220000FF: left 250 (never used 250), sent 1, short 0, failed 0, "
            "reserved 1, leased 4, returned 0"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  station B: sent 0, short 0, failed 0, reserved 1, leased 4"), std::string::npos)
        << r.out;

    r = RunLedger({"find", "001122000000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 51), "001122000000 sent station A port /dev/ttyS0 taken 2");
    EXPECT_NE(r.out.find(" sent 30/30\n"), std::string::npos) << r.out;
    r = RunLedger({"find", "0011220000F0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "0011220000F0 was never handed out (range line)\n");

    r = RunLedger({"release", "B", "line"});
    EXPECT_EQ(r.status, 2);
    r = RunLedger({"release", "B"});
    EXPECT_EQ(r.out, "Station B: 5 addresses it held marked failed (released; may be in a device); the name "
                     "is free now\n");
    r = RunLedger({"export", "line"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 6);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), 16 * 7);

    EXPECT_EQ(RunLedger({"use", "none"}).status, 0);
    EXPECT_FALSE(LoadLedgerSettings().Enabled());
    EXPECT_EQ(LoadLedgerSettings().range, "line");
}

TEST(LedgerAdminTest, AnUnreachableLedgerIsStatus1WithAClearMessage) {
    Result r = RunLedger(
        {"status", "--ledger", "host=/nonexistent/folder port=5999 dbname=x", "--connect-timeout", "500"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(
            "Cannot reach the ledger (dbname=x host=/nonexistent/folder port=5999): connection to server on "
            "socket "
            "\"/nonexistent/folder/.s.PGSQL.5999\" failed: No such file or directory Is the server running"),
        std::string::npos)
        << r.err;
}

} // namespace
