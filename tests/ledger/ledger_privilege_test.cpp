// A station's database role may act only as its own stations and only through the ledger's
// functions: no rewinding a range, no touching another station's rows, no release. Names are
// printed escaped. A ledger of the version before upgrades in place and its stations go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "LedgerDatabase.h"
#include "ledger/ELedger.h"
#include "ledger/LedgerAdmin.h"
#include "ledger/LedgerSchema.h"
#include "ledger/LedgerStation.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the ledger on a real PostgreSQL server under several roles and checks what each may do. The
// fixture gives each test a new database, prepares it as the owner and admits bench1 and bench2,
// each for its own name only. The tests then act as those roles, through TLedgerStation, the admin
// commands or raw SQL, and read the results back as the owner. Two layers refuse: PostgreSQL's own
// rights on tables, and the ledger's functions, which check the station name. The upgrade test
// stands apart and builds its older ledger by hand.
constexpr uint64_t kBase = 0x001122000000ull;

using Result = TLedgerCommandResult;

class LedgerPrivilegeTest : public ::testing::Test {
protected:
    // The order matters: the schema must exist before a range can be made in it. Roles belong to
    // the whole PostgreSQL server, so the new database separates the rows of the tests but not
    // their roles.
    void SetUp() override {
        database_ = PgServer::Shared().CreateDatabase();
        TLedger owner(Owner());
        owner.Prepare();
        owner.CreateRange("line", kBase, kBase + 99);
        GrantStationRole(database_, "bench1", {"bench1"});
        GrantStationRole(database_, "bench2", {"bench2"});
    }
    std::string Owner() const { return PgServer::Shared().ConnInfo(database_); }
    std::string As(const std::string& role) const { return PgServer::Shared().ConnInfo(database_, role); }
    // Returns an open station or throws ELedger, so a caller expecting a refusal can wrap this one
    // call.
    std::unique_ptr<TLedgerStation> Station(const std::string& role, const std::string& name,
                                            const TempDir& dir) {
        auto s = std::make_unique<TLedgerStation>(TLedgerSettings{As(role), "line", "", 1, {2000, 2000}},
                                                  name, dir.Path());
        s->Open();
        return s;
    }
    // Reads as the owner because a station's role has no right to the address table. Gives
    // "state/station", such as "sent/bench2", or "none" for an address without a row.
    std::string State(uint64_t address) {
        auto row = TLedger(Owner()).Find(address).row;
        return row ? row->state + "/" + row->station : "none";
    }
    std::string database_;
    TempDir dir1_, dir2_, dir3_;
};

TEST_F(LedgerPrivilegeTest, AStationRoleCanNeitherRewindNorTouchAnotherStationNorRelease) {
    auto bench2 = Station("bench2", "bench2", dir2_);
    ASSERT_EQ(bench2->Take("p"), kBase);
    EXPECT_FALSE(bench2->Finish(TLedgerOutcome::loSent, 40, 40, ""));
    ASSERT_EQ(bench2->Take("p"), kBase + 1); // reserved: its device is being programmed
    // With the correct nonce in the calls below, a refusal cannot be put down to a wrong one; only
    // the role's admission is left as the reason.
    const std::string nonce = bench2->Who().nonce;

    // Straight at the tables, even with the guard's setting made.
    TPgSession bench1(As("bench1"), {2000, 2000});
    // Between them these try rewinding the range, changing, deleting and reading rows, admitting a
    // role by table and by function, and drawing a hand-out number directly.
    const std::string table[] = {
        "UPDATE ledger_range SET next_address = first_address",
        "UPDATE ledger_address SET state = 'returned' WHERE station = 'bench2'",
        "DELETE FROM ledger_station WHERE name = 'bench2'",
        "SELECT * FROM ledger_address",
        "INSERT INTO ledger_station_role VALUES ('*', 'bench1')",
        "SELECT ledger_grant_station('bench1')",
        "SELECT nextval('ledger_handout_seq')",
    };
    for (const std::string& sql : table) {
        try {
            // PostgreSQL lets any role set a custom setting like this one, so protection has to
            // come from the rights and not from the setting.
            bench1.Run("SET ledger.client = '5'");
            bench1.Run(sql);
            ADD_FAILURE() << "bench1 ran: " << sql;
        } catch (const ELedger& e) {
            // 42501 is PostgreSQL's code for insufficient privilege. Asking for the code keeps a
            // misspelt table, which gives 42P01, from passing as a refusal.
            EXPECT_EQ(e.SqlState(), "42501") << sql << ": " << e.what();
        }
    }
    // The functions, for another station's name (its nonce known, as from a copied journal).
    const std::string other[] = {
        "SELECT ledger_free('bench2', '" + nonce + "')",
        "SELECT * FROM ledger_held('bench2', '" + nonce + "')",
        "SELECT ledger_return('bench2', '" + nonce + "', '{" + std::to_string(kBase + 1) + "}', '{0}')",
        "SELECT * FROM ledger_holder('bench2')",
        "SELECT * FROM ledger_take('line', 'bench2', 'p', 'reserved', 1, '" + nonce +
            "', NULL, NULL, NULL, NULL)",
    };
    for (const std::string& sql : other) {
        try {
            bench1.Run(sql);
            ADD_FAILURE() << "bench1 ran: " << sql;
        } catch (const ELedger& e) {
            // LD002 comes from the ledger's functions. A role without the right to call them would
            // get 42501, so this shows that the call was let in and the name was then refused.
            EXPECT_EQ(e.SqlState(), "LD002") << sql << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr("is not admitted as station 'bench2'"));
        }
    }
    // Nor may it take a name it was not admitted for.
    TLedger asBench1(As("bench1"));
    // Nobody holds bench3 in this database, so the refusal is about admission and not about a name
    // in use.
    EXPECT_THROW(HoldName(asBench1, "bench3"), ELedger);

    // The owner's commands are the owner's.
    for (std::vector<std::string> args : {std::vector<std::string>{"release", "bench2"},
                                          {"status"},
                                          {"admit", "bench1", "*"},
                                          {"init", "line2", "001122001000", "0011220010FF"}}) {
        // The range given to init, from 001122001000, lies clear of "line", which ends at
        // 001122000063 (kBase + 99), so an overlap cannot be the reason for its failure.
        args.insert(args.end(), {"--ledger", As("bench1")});
        Result r = RunLedger(args);
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_THAT(r.err, HasSubstr("needs the ledger's owner")) << r.err;
    }

    // bench2 went on untouched, and its own station goes on after it.
    EXPECT_EQ(State(kBase + 1), "reserved/bench2");
    EXPECT_FALSE(bench2->Finish(TLedgerOutcome::loSent, 40, 40, ""));
    EXPECT_EQ(State(kBase + 1), "sent/bench2");
    auto own = Station("bench1", "bench1", dir1_);
    // bench2 took kBase and kBase + 1. Getting kBase + 2 shows that the refused statements neither
    // rewound the range nor used up an address.
    EXPECT_EQ(own->Take("p"), kBase + 2);
    own->Finish(TLedgerOutcome::loSent, 40, 40, "");
    own->Close();

    // As the owner, release works, and says whether the name was held.
    Result released = RunLedger({"release", "bench2", "--ledger", Owner()});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_THAT(released.out, HasSubstr("0 addresses it held marked failed"));
    EXPECT_THAT(released.out, HasSubstr("the name is free now"));
    released = RunLedger({"release", "bench2", "--ledger", Owner()});
    EXPECT_THAT(released.out, HasSubstr("; the name was not held\n"));
}

TEST_F(LedgerPrivilegeTest, NamesInStatusAndMessagesArePrintedEscaped) {
    // The newline would start a line that looks like another station's in the status. The
    // backslash at the end tests that the escape character is escaped itself; otherwise a real
    // newline and a typed \n would print alike.
    const std::string forged = "evil\n  station forged: sent 999\\";
    GrantStationRole(database_, "bench3", {forged});
    {
        auto s = Station("bench3", forged, dir3_);
        s->Take("p");
        s->Finish(TLedgerOutcome::loSent, 40, 40, "");
        s->Close();
    }
    Result status = RunLedger({"status", "--ledger", Owner()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr("  station evil\\n  station forged: sent 999\\\\: sent 1,"));
    // The text may appear inside the station's line but not at the start of a line of its own.
    EXPECT_THAT(status.out, Not(HasSubstr("\n  station forged")));
    // The command takes the name raw, newline included. Escaping is for printing only and must not
    // change which station is found.
    Result released = RunLedger({"release", forged, "--ledger", Owner()});
    EXPECT_THAT(released.out, HasSubstr("Station evil\\n  station forged"));

    // Claimed elsewhere: the refusal names it escaped too.
    auto a = Station("bench3", forged, dir3_);
    // A second folder gives this station a journal of its own. In the first one's folder the
    // journal file would already be in use, and the refusal could come from there instead of from
    // the ledger.
    TempDir other;
    try {
        Station("bench3", forged, other);
        ADD_FAILURE() << "a second holder";
    } catch (const ELedger& e) {
        EXPECT_THAT(e.what(), HasSubstr("The station name evil\\n  station forged: sent 999\\\\ is in use"));
    }
}

// A ledger made by the version before, with the grants its README gave: the upgrade takes
// the table rights away and admits the role for every station, which goes on programming.
TEST(LedgerPrivilegeUpgrade, AnExistingLedgerUpgradesAndItsStationsGoOnWithoutTableRights) {
    PgServer& server = PgServer::Shared();
    const std::string database = server.CreateDatabase();
    {
        TPgSession session(server.ConnInfo(database), {});
        const auto& steps = LedgerSchemaSteps();
        // Applying only the first four steps leaves a ledger at version 4, the number init reports
        // below.
        ASSERT_EQ(UpgradeLedgerSchema(session, {steps.begin(), steps.begin() + 4}), 0);
        session.Run("SET ledger.client = '4'");
        // The range runs from kBase to kBase + 9 with kBase + 1 next, in agreement with the
        // address row below, which has kBase as already sent.
        session.Run("INSERT INTO ledger_range VALUES ('line', " + std::to_string(kBase) + ", " +
                    std::to_string(kBase + 9) + ", " + std::to_string(kBase + 1) + ", " +
                    std::to_string(kBase) + ", now())");
        session.Run(
            "INSERT INTO ledger_address (address, range_name, state, station, taken_at, handout) VALUES (" +
            std::to_string(kBase) + ", 'line', 'sent', 'old', now(), 1)");
    }
    // PostgreSQL has no CREATE ROLE IF NOT EXISTS, and the role outlives this database on the
    // shared server, so a second run would otherwise fail here.
    server.Sql("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'oldstation') THEN "
               "CREATE ROLE oldstation LOGIN; END IF; END $$");
    // Table rights belong to one database, so unlike the role these are granted inside the new
    // one.
    server.Sql("GRANT USAGE ON SCHEMA public TO oldstation; GRANT SELECT ON ledger_schema TO oldstation; "
               "GRANT SELECT, INSERT, UPDATE ON ledger_range, ledger_address TO oldstation; "
               "GRANT SELECT, INSERT, UPDATE, DELETE ON ledger_station TO oldstation; "
               "GRANT USAGE ON SEQUENCE ledger_handout_seq TO oldstation",
               database);

    // Without a range name and addresses, init here only brings the schema up to date.
    Result init = RunLedger({"init", "--ledger", server.ConnInfo(database)});
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_THAT(init.out, HasSubstr("schema version 4 upgraded"));

    const std::string station = server.ConnInfo(database, "oldstation");
    TPgSession session(station, {});
    // The grants above allowed both this update and the read after it, so their failure shows that
    // the upgrade revoked those rights.
    EXPECT_THROW(session.Run("UPDATE ledger_range SET next_address = first_address"), ELedger);
    EXPECT_THROW(session.Run("SELECT * FROM ledger_address"), ELedger);
    TempDir dir;
    // No Admit call is made for oldstation; the upgrade itself must have admitted it, here for a
    // name the old ledger had never seen.
    TLedgerStation s({station, "line", "", 1, {2000, 2000}}, "bench1", dir.Path());
    s.Open();
    // The counter came through the upgrade: kBase stays with its old record and is not handed out
    // again.
    EXPECT_EQ(s.Take("p"), kBase + 1);
    EXPECT_FALSE(s.Finish(TLedgerOutcome::loSent, 40, 40, ""));
    s.Close();
    EXPECT_EQ(TLedger(server.ConnInfo(database)).Find(kBase + 1).row->state, "sent");
}

} // namespace
