#pragma once
// A private PostgreSQL server for one test or benchmark program: initdb into a temporary
// folder, listening only on a Unix socket in that folder (never the system's cluster),
// stopped and removed at the end. As root the server runs as the `postgres` user (it
// refuses root), in a folder that user owns. The server is this process's child and gets
// SIGQUIT if the process dies, so a crashed test leaves no server behind.
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// In a forked child: runs argv[0] (a path) with argv, or ends the child with status 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& argv);

class PgServer {
public:
    struct Options {
        bool durable = false; // fsync and synchronous commit as in production (benchmarks)
        // Extra lines for pg_hba.conf, before the trust line (tests of password logins).
        std::string hba;
    };
    PgServer();
    explicit PgServer(Options options);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // One server per program, started on first use.
    static PgServer& Shared();
    // A standby of `primary` from a base backup (pg_basebackup) taken now, started. It does
    // not stream: it stays where the backup ended, so what the primary commits afterwards is
    // lost when it is promoted (an asynchronous standby that fell behind).
    static std::unique_ptr<PgServer> StandbyOf(const PgServer& primary);
    // Ends the standby's recovery (pg_ctl promote): it takes writes on a new timeline.
    void Promote();
    // Ends the server as a crash would (immediate shutdown, nothing flushed).
    void Kill();

    void Start();
    // Fast shutdown: connected clients are dropped.
    void Stop();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    const std::string& SocketFolder() const { return folder_; }
    int Port() const { return port_; }
    // A connection string to `database` as the superuser.
    std::string ConnInfo(const std::string& database = "postgres",
                         const std::string& user = "postgres") const;
    // A fresh, empty database; its name.
    std::string CreateDatabase();
    // Runs SQL as the superuser in `database`; raises on failure.
    void Sql(const std::string& sql, const std::string& database = "postgres") const;

private:
    PgServer(Options options, const PgServer* primary);
    Options options_;
    std::string folder_;
    std::string data_;
    std::string bin_;
    int port_ = 0;
    pid_t pid_ = -1;
    int databases_ = 0;
};
