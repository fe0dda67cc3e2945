// Gang throughput: exchanges per second of one mac-station driving 8 slots on 8 ptys, record
// on, one mac.txt, over 8 times the rate of the same station with one slot, in the same run.
// Each device announces itself on its console ("ready") and the console trigger programs it,
// so every slot runs as fast as its device and the station let it. Beside it the p99 of "R"
// to the first configuration byte with 8 slots, as the devices see it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "station/HeadlessStation.h"

namespace {

constexpr int kPerSlot = 150;
const std::string kConfig = "001122000000\r\nconfiguration data for the device\r\n";

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "gang-throughput: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Pty {
    int master = -1, hold = -1;
    std::string path;
};

Pty OpenPty() {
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

// A device: says "ready" (again every 50 ms until the first "S": the station may not read
// yet), answers each "S" with "R" at once, times the first byte of the data, and says
// "ready" again once the data is in.
void PlayDevice(int master, std::vector<double>& rToFirstUs) {
    const std::string ready = "ready\r\n";
    std::string in;
    bool asked = false;
    auto more = [&] {
        for (;;) {
            pollfd p{master, POLLIN, 0};
            const int r = poll(&p, 1, asked ? 10000 : 50);
            if (r > 0) break;
            if (asked) Fail("the station went quiet");
            if (write(master, ready.data(), ready.size()) < 0) Fail("write");
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) Fail("read");
        in.append(buf, size_t(n));
    };
    if (write(master, ready.data(), ready.size()) < 0) Fail("write");
    for (int i = 0; i < kPerSlot; ++i) {
        while (in.find('S') == std::string::npos)
            more();
        asked = true;
        in.erase(0, in.find('S') + 1);
        const long long answered = NowNs();
        if (write(master, "R", 1) != 1) Fail("write");
        while (in.empty())
            more();
        rToFirstUs.push_back(double(NowNs() - answered) / 1000.0);
        while (in.size() < kConfig.size())
            more();
        in.erase(0, kConfig.size());
        if (i + 1 < kPerSlot && write(master, ready.data(), ready.size()) < 0) Fail("write");
    }
}

struct Run {
    double perSecond = 0;
    std::vector<double> rToFirstUs;
};

Run RunStation(int slots) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "gang-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) Fail("mkdtemp");
    std::ofstream(dir + "/mac.txt", std::ios::binary) << kConfig;
    std::vector<Pty> ptys;
    TStationSetup setup;
    for (int i = 0; i < slots; ++i) {
        ptys.push_back(OpenPty());
        setup.options.ports.push_back(ptys.back().path);
    }
    setup.options.port = setup.options.ports.front();
    setup.options.ledger = "none";
    setup.options.macFile = dir + "/mac.txt";
    setup.options.trigger = TTrigger::Console;
    setup.options.consolePattern = "^ready";
    setup.options.count = long(slots) * kPerSlot;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    setup.input = nothing;
    setup.out = std::fopen("/dev/null", "w");
    setup.err = getenv("BENCH_VERBOSE") ? stderr : std::fopen("/dev/null", "w");

    Run run;
    std::vector<std::vector<double>> times(static_cast<size_t>(slots));
    std::vector<std::thread> devices;
    const long long start = NowNs();
    for (int i = 0; i < slots; ++i)
        devices.emplace_back([&, i] { PlayDevice(ptys[size_t(i)].master, times[size_t(i)]); });
    int status;
    long long end;
    {
        THeadlessStation station(setup);
        status = station.Run();
        end = NowNs();
        for (auto& d : devices)
            d.join(); // before the ports' close, which purges what is unread
    }
    if (status != 0) Fail("the station ended with status " + std::to_string(status));
    run.perSecond = double(slots) * kPerSlot / (double(end - start) / 1e9);
    for (auto& t : times)
        run.rToFirstUs.insert(run.rToFirstUs.end(), t.begin(), t.end());

    std::fclose(setup.out);
    if (setup.err != stderr) std::fclose(setup.err);
    close(nothing);
    for (Pty& p : ptys) {
        close(p.hold);
        close(p.master);
    }
    fs::remove_all(dir);
    return run;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main() {
    BlockStopSignals();
    // Settings of its own: the station must not pick up a port or ledger the user stored.
    const std::string config = (std::filesystem::temp_directory_path() / "gang-bench-config").string();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const Run one = RunStation(1);
    const Run eight = RunStation(8);
    const double ratio = eight.perSecond / (8 * one.perSecond);
    const double p99 = Percentile(eight.rToFirstUs, 0.99);
    std::printf(
        "gang-throughput: ratio %.3f (8 slots %.1f exchanges/s, one slot %.1f exchanges/s; goal >= 0.8: "
        "%s); p99 R to first byte with 8 slots %.1f us (goal < 1000 us: %s), one slot %.1f us\n",
        ratio, eight.perSecond, one.perSecond, ratio >= 0.8 ? "met" : "MISSED", p99,
        p99 < 1000 ? "met" : "MISSED", Percentile(one.rToFirstUs, 0.99));
    return 0;
}
