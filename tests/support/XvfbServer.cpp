/*
 * Starts an Xvfb process for the life of an object and learns from it which display it took. The
 * constructor finds the program, forks and execs it with the write end of a pipe, then reads the
 * display number from the other end. Each failure leaves a reason in why_ and no process id, while
 * success fills display_. Stop() ends and reaps the child, both from the destructor and when no
 * number arrived.
 */
#include "support/XvfbServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cport::test {

namespace {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit.
int MillisecondsLeft(Clock::time_point end) {
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

} // namespace

XvfbServer::XvfbServer(const std::string& screen) {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) {
        why_ = "Xvfb is not installed (scripts/deps.sh installs it)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "pipe failed";
        return;
    }
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {program, "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", screen};
    // These pointers lead into the strings of args, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The write end must survive the exec; the server's chatter goes nowhere.
        ::fcntl(fds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setpgid(0, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        why_ = "fork failed";
        return;
    }
    pid_ = pid;
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        // With the parent's write end closed, a child that exits early gives end of file here, so
        // the loop need not run out its 20 seconds.
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // The newline completes the number: "99\n" gives display ":99".
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        Stop();
        why_ = "Xvfb did not start (no display number within 20 s)";
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    Stop();
}

void XvfbServer::Stop() {
    // Makes a second call harmless; kill with -1 would signal every process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means the child still runs; its pid, once reaped, or an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        // Waiting for the child's exit: SIGCHLD is not ours to take, so poll its state.
        ::poll(nullptr, 0, 20);
    }
    pid_ = -1;
}

} // namespace cport::test
