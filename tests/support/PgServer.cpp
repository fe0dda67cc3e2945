/*
 * Runs a throwaway PostgreSQL server as a child process, with its data, logs and socket in one
 * temporary folder. The constructor makes the data folder with initdb, or copies a running
 * primary's with pg_basebackup; then Start launches postgres and polls until it accepts
 * connections. RunAs forks each of these programs and, under root, switches to the postgres
 * account first. Stop and Kill end the server, reap it and set pid_ to -1 but leave the data for
 * another Start; the destructor removes the folder.
 */
#include "support/PgServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string ServerBinFolder() {
    if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
        char line[512] = {};
        bool got = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        std::string dir = line;
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' '))
            dir.pop_back();
        if (got && std::filesystem::exists(dir + "/postgres")) return dir;
    }
    std::string best;
    std::error_code ec;
    // A missing folder sets ec and gives an empty loop instead of an exception, so the error below
    // is the one reported.
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(e.path() / "bin/postgres") && e.path().string() > best)
            best = e.path().string();
    if (best.empty())
        throw std::runtime_error("PostgreSQL's server programs are not installed (scripts/deps.sh)");
    return best + "/bin";
}

// The account the server runs as: ourselves, or `postgres` when we are root.
const passwd* ServerUser() {
    if (::geteuid() != 0) return nullptr;
    const passwd* pw = ::getpwnam("postgres");
    if (!pw) throw std::runtime_error("running as root needs the postgres user (installed with PostgreSQL)");
    return pw;
}

// Runs a program to its end as the server's user, returns its exit status.
int RunAs(const std::vector<std::string>& argv, const std::string& log, bool server, pid_t* child = nullptr) {
    // Looked up before the fork, so a missing account throws in the parent and not in the child.
    const passwd* pw = ServerUser();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The group goes first: after setuid the process no longer has the right to change it.
        if (pw && (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)) ::_exit(126);
        // Set after the identity change, which would clear it.
        if (server) ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // Opened after the switch, so a new log file belongs to the server's account.
        std::FILE* out = std::fopen(log.c_str(), "a");
        if (out) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        ExecOrExit(argv);
    }
    // The caller gets the pid at once and must reap the child itself. A failed exec shows only
    // later, as the child's early end in Start's loop.
    if (child) {
        *child = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for an end by a signal. The child's own code gives 126 when the account switch
    // fails and 127 when the program cannot be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Does not return: execv comes back only on failure. It does not search PATH, so argv[0] must be
// the program's path, and argv must not be empty.
void ExecOrExit(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

PgServer::PgServer() : PgServer(Options{}) {}

PgServer::PgServer(Options options) : PgServer(std::move(options), nullptr) {}

// The primary must be running, since the copy is made through its socket. Its pg_hba.conf comes
// with the copy, so the hba option is not applied a second time.
std::unique_ptr<PgServer> PgServer::StandbyOf(const PgServer& primary) {
    return std::unique_ptr<PgServer>(new PgServer(primary.options_, &primary));
}

void PgServer::Promote() {
    if (RunAs({bin_ + "/pg_ctl", "promote", "-w", "-t", "120", "-D", data_}, folder_ + "/promote.log",
              false) != 0)
        throw std::runtime_error("pg_ctl promote failed; see " + folder_ + "/promote.log");
}

// SIGQUIT is PostgreSQL's immediate shutdown: no final checkpoint is written, so the next Start
// recovers from the write-ahead log as after a crash.
void PgServer::Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

PgServer::PgServer(Options options, const PgServer* primary) : options_(std::move(options)) {
    bin_ = ServerBinFolder();
    std::string pattern = (std::filesystem::temp_directory_path() / "cport-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    data_ = folder_ + "/data";
    // mkdtemp makes the folder for its creator alone (mode 0700), so under root the server's
    // account could not enter it without this.
    if (const passwd* pw = ServerUser())
        if (::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    // The socket's name carries the port; the folder is ours alone, so any number will do.
    port_ = 5432;
    std::string log = folder_ + "/initdb.log";
    if (primary) {
        if (RunAs({bin_ + "/pg_basebackup", "-D", data_, "-h", primary->folder_, "-p",
                   std::to_string(primary->port_), "-U", "postgres", "-X", "stream", "-c", "fast",
                   "--no-sync"},
                  log, false) != 0) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            throw std::runtime_error("pg_basebackup failed: " + text);
        }
        // A standby without primary_conninfo: it replays what the backup holds, then waits.
        std::ofstream(data_ + "/standby.signal").flush();
        Start();
        return;
    }
    if (RunAs({bin_ + "/initdb", "-D", data_, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-sync",
               "--locale=C"},
              log, false) != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        throw std::runtime_error("initdb failed: " + text);
    }
    // PostgreSQL takes the first pg_hba.conf line that matches a connection, so these rules must
    // stand ahead of initdb's trust lines, which would otherwise match first. The file is read
    // whole before it is reopened, as that empties it.
    if (!options_.hba.empty()) {
        std::string hba = data_ + "/pg_hba.conf";
        std::ifstream in(hba);
        std::string old((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(hba, std::ios::trunc) << options_.hba << "\n" << old;
    }
    Start();
}

// The server has to end before its folder is removed, and no exception may leave a destructor.
PgServer::~PgServer() {
    try {
        Stop();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// Started at the first call and stopped when the process exits. If the start throws, the next call
// tries again.
PgServer& PgServer::Shared() {
    static PgServer server;
    return server;
}

void PgServer::Start() {
    if (Running()) return;
    // With no TCP address and the socket in folder_, several servers can run side by side on the
    // same port number.
    std::vector<std::string> argv = {bin_ + "/postgres",
                                     "-D",
                                     data_,
                                     "-k",
                                     folder_,
                                     "-p",
                                     std::to_string(port_),
                                     "-c",
                                     "listen_addresses=",
                                     "-c",
                                     "max_connections=60"};
    if (!options_.durable)
        for (const char* o : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"})
            argv.insert(argv.end(), {"-c", o});
    RunAs(argv, folder_ + "/server.log", true, &pid_);
    // The server tells no one when it is ready; ask it until it answers or the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The timeout bounds each ping, so the deadline is still checked when the server takes a
    // connection but does not answer.
    std::string ping = ConnInfo() + " connect_timeout=2";
    while (PQping(ping.c_str()) != PQPING_OK) {
        int status = 0;
        // WNOHANG gives 0 while the server runs. Its pid here means it has ended and been reaped,
        // so pid_ must be cleared: the system may reuse the number, and Stop would signal a
        // stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the PostgreSQL server ended at start; see " + folder_ + "/server.log");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Under the constructor no destructor follows the throw, so the server is ended here.
            Stop();
            throw std::runtime_error("the PostgreSQL server did not become ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// SIGINT is PostgreSQL's fast shutdown: open transactions are rolled back and clients cut off, and
// a checkpoint is written, so the next Start needs no recovery.
void PgServer::Stop() {
    if (!Running()) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}
