#pragma once
// A private CUPS server for one test program: its own ServerRoot and spool in a temporary
// folder, a Unix socket there and no network port, queues that print into files there
// (FileDevice Yes). No system file is read for the setup or written. CUPS_SERVER is set for
// this process and its children, so libcups (and Qt's print support) talk to it. As root
// the server runs its filters as `lp`, which owns the folders it writes. The server is
// this process's child and gets SIGTERM if the process dies.
#include <map>
#include <string>
#include <sys/types.h>

class CupsServer {
public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    const std::string& Socket() const { return socket_; }
    // A queue whose jobs are written to a file of their own; returns the file's path.
    std::string AddFileQueue(const std::string& name);
    // Runs lpadmin/cupsenable/... (a program of the CUPS client) against this server.
    void Admin(const std::string& program, const std::string& args) const;

    // Waits for the next job of the queue to be written whole; its bytes, "" on timeout.
    std::string NextJob(const std::string& queue, int timeoutMs = 10000);

    void Pause();  // SIGSTOP: the server takes connections but answers nothing
    void Resume(); // SIGCONT
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;
    int notify_ = -1;
    std::map<std::string, int> closes_; // file name -> jobs written and not yet taken
};
