// The ledger's connection: passwords, an unreachable or silent server, a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>

#include "LedgerDatabase.h"
#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "ledger/Ledger.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

// Runs a TLedger against a real Postgres server and checks what happens when the setting holds a
// password, when the server is down and when it stops answering. The tests share the one server
// from Server(), and the two outage tests each make their own database in it. Expected failures go
// through Failure, which checks the fault and hands back the message for further checks. A test
// that stops or freezes the server has to bring it back, since later tests use the same one.
constexpr uint64_t kBase = 0x001122000000ull;
// A failing call may use up both timeouts, so the upper bounds below come to 1000 + 1000 + 500 =
// 2500 ms.
constexpr TLedgerTimeouts kShort{1000, 1000};

// One server for the program; the role `secret` must log in with a password.
PgServer& Server() {
    static PgServer server(PgServer::Options{false, "local all secret scram-sha-256"});
    // A static initialiser runs once, so later calls don't repeat CREATE ROLE, which fails for a
    // role that exists.
    static bool prepared = [] {
        server.Sql("CREATE ROLE secret LOGIN PASSWORD 'Xyzzy-7'");
        return true;
    }();
    (void)prepared;
    return server;
}

using Clock = std::chrono::steady_clock;

std::optional<uint64_t> Address(const std::optional<THandout>& h) {
    return h ? std::optional<uint64_t>(h->address) : std::nullopt;
}

void PrepareRange(TLedger& ledger) {
    ledger.Prepare();
    ledger.CreateRange("line", kBase, kBase + 99);
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `call`, expecting ELedger of `fault`; returns the message.
template <class F> std::string Failure(F call, TLedgerFault fault) {
    try {
        call();
    } catch (const ELedger& e) {
        EXPECT_EQ(int(e.Fault()), int(fault)) << e.what();
        return e.what();
    }
    // Reached only if the call returned normally; an exception of another type passes through and
    // fails the test in gtest.
    ADD_FAILURE() << "no failure";
    return {};
}

TEST(LedgerConnectionTest, APasswordInTheSettingIsRefusedAndThePasswordFileIsUsed) {
    PgServer& server = Server();
    std::string base =
        "host=" + server.SocketFolder() + " port=" + std::to_string(server.Port()) + " dbname=postgres";
    for (std::string with : {base + " user=secret password=Xyzzy-7",
                             "postgresql://secret:Xyzzy-7@/postgres?host=" + server.SocketFolder() +
                                 "&port=" + std::to_string(server.Port())}) {
        std::string message = Failure([&] { TLedger ledger(with); }, TLedgerFault::lfConfig);
        EXPECT_EQ(message.find("Xyzzy"), std::string::npos) << message;
        EXPECT_THROW(CheckConnInfo(with), ELedger);
    }
    // The quote after host= is never closed, so the string can't be parsed, and the parse error
    // must not quote the password either.
    std::string broken = "host='" + server.SocketFolder() + " password=Xyzzy-7";
    EXPECT_EQ(Failure([&] { CheckConnInfo(broken); }, TLedgerFault::lfConfig).find("Xyzzy"),
              std::string::npos);

    TempDir dir;
    dir.Write("pgpass", "*:*:*:secret:Xyzzy-7\n");
    // libpq ignores a password file that group or others can read.
    ASSERT_EQ(::chmod(dir.File("pgpass").c_str(), 0600), 0);
    TLedger ledger(base + " user=secret passfile=" + dir.File("pgpass"), kShort);
    EXPECT_EQ(ledger.Description().find("pgpass"), std::string::npos);
    EXPECT_NE(ledger.Description().find("user=secret"), std::string::npos);
    EXPECT_EQ(ledger.Session().Run("SELECT current_user").Text(0, 0), "secret");

    dir.Write("pgpass", "*:*:*:secret:wrong\n");
    // A new ledger is needed because the password counts only at login, and the first one is
    // already logged in.
    TLedger refused(base + " user=secret passfile=" + dir.File("pgpass"), kShort);
    std::string message = Failure([&] { refused.Session().Run("SELECT 1"); }, TLedgerFault::lfUnreachable);
    EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong"), std::string::npos) << message;
}

TEST(LedgerConnectionTest, AServerStoppedAndStartedAgainIsReconnected) {
    PgServer& server = Server();
    std::string database = server.CreateDatabase();
    TLedger ledger(server.ConnInfo(database), kShort);
    PrepareRange(ledger);
    TLedgerWho a = HoldName(ledger, "A");
    EXPECT_EQ(Address(ledger.Reserve("line", a, "p")), kBase);

    server.Stop();
    auto start = Clock::now();
    std::string message =
        Failure([&] { Address(ledger.Reserve("line", a, "p")); }, TLedgerFault::lfUnreachable);
    EXPECT_LT(MsSince(start), kShort.connectMs + kShort.statementMs + 500);
    EXPECT_NE(message.find("host=" + server.SocketFolder()), std::string::npos) << message;

    // The call that failed during the outage took no address, so the next one is kBase + 1.
    server.Start();
    // The first call after the restart finds its connection gone and makes a new one.
    EXPECT_EQ(Address(ledger.Reserve("line", a, "p")), kBase + 1);
    // No call is made while the server is down this time, so Reserve itself meets the dead
    // connection and must still return an address.
    server.Stop();
    server.Start();
    EXPECT_EQ(Address(ledger.Reserve("line", a, "p")), kBase + 2);
}

TEST(LedgerConnectionTest, ASilentServerFailsTheCallWithinItsTimeout) {
    PgServer& server = Server();
    std::string database = server.CreateDatabase();
    TLedger ledger(server.ConnInfo(database), kShort);
    PrepareRange(ledger);
    TLedgerWho a = HoldName(ledger, "A");
    // The server process serving this connection stops answering mid-session.
    pid_t backend = pid_t(ledger.Session().Run("SELECT pg_backend_pid()").Int(0, 0));
    // A stopped process keeps its socket open and can't run its own statement timeout, so only the
    // client's timer can end the wait.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    auto start = Clock::now();
    std::string message = Failure([&] { Address(ledger.Reserve("line", a, "p")); }, TLedgerFault::lfTimeout);
    ::kill(backend, SIGCONT);
    long long ms = MsSince(start);
    // At least 950 ms shows that the call waited for its timeout instead of failing early.
    EXPECT_GE(ms, kShort.statementMs - 50);
    EXPECT_LT(ms, kShort.connectMs + kShort.statementMs + 500);
    EXPECT_NE(message.find("did not answer within 1000 ms"), std::string::npos) << message;
    // A new connection serves the next call; the address the lost call may have taken stays spent.
    std::optional<uint64_t> next = Address(ledger.Reserve("line", a, "p"));
    ASSERT_TRUE(next);
    EXPECT_GE(*next, kBase);

    // A statement held up by a lock ends when the server's own timeout does.
    TPgSession holder(server.ConnInfo(database), {3000, 5000});
    // The lock lasts until the transaction ends, so the blocked Reserve has to run inside it.
    holder.Transaction([&](TPgSession& s) {
        s.Exec("LOCK TABLE ledger_range IN ACCESS EXCLUSIVE MODE");
        start = Clock::now();
        Failure([&] { Address(ledger.Reserve("line", a, "p")); }, TLedgerFault::lfTimeout);
        EXPECT_LT(MsSince(start), kShort.connectMs + kShort.statementMs + 500);
    });

    // A postmaster that accepts nothing: connecting gives up in time.
    TLedger late(server.ConnInfo(database), kShort);
    pid_t postmaster = server.Pid();
    // The kernel can still queue the connection, but nobody answers the handshake, hence lfTimeout
    // and not lfUnreachable.
    ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
    start = Clock::now();
    Failure([&] { late.Session().Run("SELECT 1"); }, TLedgerFault::lfTimeout);
    ::kill(postmaster, SIGCONT);
    EXPECT_LT(MsSince(start), kShort.connectMs + kShort.statementMs + 500);
}

} // namespace
