// What a test asks of its PostgreSQL server once it runs, wherever it was started.
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

#include "support/PgServer.h"

std::string PgServer::ConnInfo(const std::string& database, const std::string& user) const {
    // A host that is a folder path makes libpq use the Unix socket there; the port only picks the
    // socket file's name.
    return "host=" + folder_ + " port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
}

void PgServer::Sql(const std::string& sql, const std::string& database) const {
    // Declared before the result, so the result is cleared first and the connection closed last,
    // also when a throw leaves early.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(ConnInfo(database).c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), &PQclear);
    auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
}

std::string PgServer::CreateDatabase() {
    // Counts up before use: ledger1, then ledger2, so names don't repeat within one server object.
    std::string name = "ledger" + std::to_string(++databases_);
    Sql("CREATE DATABASE " + name);
    return name;
}
