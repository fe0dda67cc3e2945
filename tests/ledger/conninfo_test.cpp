// A connection setting that libpq cannot read is refused with what is wrong in it, naming keywords and
// schemes but never a value (a value may be a secret).
#include <gtest/gtest.h>

#include <string>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"

namespace {

std::string Refusal(const std::string& conninfo) {
    try {
        CheckConnInfo(conninfo);
    } catch (const ELedger& e) {
        EXPECT_EQ(int(e.Fault()), int(TLedgerFault::lfConfig)) << e.what();
        return e.what();
    }
    return "accepted";
}

TEST(ConnInfo, AMistakeIsNamedWithoutItsValues) {
    const std::string cannot = "The ledger connection setting cannot be read as a libpq connection string";
    const struct {
        std::string conninfo, says;
    } cases[] = {
        {"hots=db1 dbname=line user=station", ": \"hots\" is no keyword libpq knows (\"host\"?)"},
        {"host=db1 dbnmae=line", ": \"dbnmae\" is no keyword libpq knows (\"dbname\"?)"},
        {"host=db1 frobnicate=Secret-1", ": \"frobnicate\" is no keyword libpq knows"},
        {"postgress://station@db1/line",
         ": \"postgress://\" is no scheme libpq knows (postgresql:// or postgres://)"},
        {"postgresql://station@db1/line?sslmod=require",
         ": \"sslmod\" is no parameter libpq knows (\"sslmode\"?)"},
        {"host=db1 Secret-1", ": a word without \"=\" where keyword=value was expected"},
        {"host='db1 dbname=Secret-1", ": the value of host has no closing quote"},
    };
    for (const auto& c : cases) {
        const std::string message = Refusal(c.conninfo);
        EXPECT_EQ(message, cannot + c.says) << c.conninfo;
        EXPECT_EQ(message.find("Secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("db1"), std::string::npos) << message;
    }
    for (const std::string good : {"host=db1 dbname=line user=station", "host = 'db 1' port=5432",
                                   "postgresql://station@db1/line?sslmode=require&connect_timeout=5"})
        EXPECT_EQ(Refusal(good), "accepted") << good;
}

} // namespace
