// PgServer.h on Windows: a program under Wine cannot start the server (initdb and postgres are
// Linux programs), so win32_pg_server.sh starts one on 127.0.0.1 for each test program and
// names it in CPORT_TEST_PG_PORT. What needs the server's process (stop, kill, a standby)
// stays with the Linux tests.
#include <cstdlib>
#include <stdexcept>

#include "support/PgServer.h"

PgServer::PgServer() : PgServer(Options{}) {}

PgServer::PgServer(Options options) : PgServer(options, nullptr) {}

PgServer::PgServer(Options options, const PgServer* primary) : options_(std::move(options)) {
    const char* port = std::getenv("CPORT_TEST_PG_PORT");
    if (primary || !port) throw std::runtime_error("the server is started by win32_pg_server.sh");
    folder_ = "127.0.0.1";
    port_ = std::atoi(port);
    pid_ = 1; // running, and not this program's to end
}

PgServer::~PgServer() = default;

PgServer& PgServer::Shared() {
    static PgServer server;
    return server;
}

std::unique_ptr<PgServer> PgServer::StandbyOf(const PgServer& primary) {
    return std::unique_ptr<PgServer>(new PgServer(Options{}, &primary));
}

void PgServer::Promote() {
    throw std::runtime_error("no standby under Wine");
}

void PgServer::Kill() {
    throw std::runtime_error("the server under Wine is the script's");
}

void PgServer::Start() {}

void PgServer::Stop() {
    throw std::runtime_error("the server under Wine is the script's");
}
