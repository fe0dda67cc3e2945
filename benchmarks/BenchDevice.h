#pragma once
// What the station benchmarks share: a clock, a pty held open at its far end, and a device
// that answers each "S" with "R" at once and times the first byte of the data.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline long long CpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The benchmark's name, for its failures.
inline const char*& Name() {
    static const char* name = "bench";
    return name;
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", Name(), what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Pty {
    int master = -1, hold = -1;
    std::string path;
};

inline Pty OpenPty() {
    Pty p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0 || grantpt(p.master) || unlockpt(p.master)) Fail("posix_openpt");
    p.path = ptsname(p.master);
    // Held open so that the master never sees a hang-up.
    p.hold = open(p.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (p.hold < 0 || tcgetattr(p.hold, &t)) Fail("open " + p.path);
    cfmakeraw(&t);
    tcsetattr(p.hold, TCSANOW, &t);
    return p;
}

inline void ClosePty(Pty& p) {
    close(p.hold);
    close(p.master);
}

struct Device {
    int master = -1;
    int exchanges = 0;
    size_t configSize = 0;
    int ask = -1; // where it asks for its next exchange (a line naming `slot`); -1: never
    int slot = 0;
    bool report = false;                      // prints "ethaddr=" and the address it got once the data is in
    std::atomic<long long>* firstS = nullptr; // the earliest "S" any device saw, when given
    // With firstS: the station thread's CPU time (clock `stationClock`) at that "S".
    std::atomic<long long>* stationCpuAtFirstS = nullptr;
    clockid_t stationClock = CLOCK_THREAD_CPUTIME_ID;
    std::vector<double> rToFirstUs;
};

inline void Play(Device& d) {
    const std::string ask = std::to_string(d.slot) + "\n";
    std::string in;
    auto more = [&] {
        pollfd p{d.master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) Fail("the station went quiet");
        char buf[4096];
        const ssize_t n = read(d.master, buf, sizeof buf);
        if (n <= 0) Fail("read");
        in.append(buf, size_t(n));
    };
    for (int i = 0; i < d.exchanges; ++i) {
        if (d.ask >= 0 && write(d.ask, ask.data(), ask.size()) != ssize_t(ask.size())) Fail("write");
        while (in.find('S') == std::string::npos)
            more();
        in.erase(0, in.find('S') + 1);
        const long long answered = NowNs();
        if (d.firstS) {
            long long seen = 0;
            if (d.firstS->compare_exchange_strong(seen, answered) && d.stationCpuAtFirstS)
                d.stationCpuAtFirstS->store(CpuNs(d.stationClock));
        }
        if (write(d.master, "R", 1) != 1) Fail("write");
        while (in.empty())
            more();
        d.rToFirstUs.push_back(double(NowNs() - answered) / 1000.0);
        while (in.size() < d.configSize)
            more();
        if (d.report) {
            const std::string line = "ethaddr=" + in.substr(0, 12) + "\r\n";
            if (write(d.master, line.data(), line.size()) != ssize_t(line.size())) Fail("write");
        }
        in.erase(0, d.configSize);
    }
}

inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace bench
