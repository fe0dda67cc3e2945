// Gang throughput: exchanges per second of one mac-station driving 8 slots on 8 ptys, record
// on, one mac.txt, over 8 times the rate of the same station with one slot, in the same run.
// Each device asks for its next exchange on the station's standard input as soon as it has its
// data, so every slot runs as fast as its device and the station let it. Beside it the p99 of "R"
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

// A device: asks for its exchange with a line naming its slot on the station's standard
// input (the enter trigger), answers each "S" with "R" at once, times the first byte of the
// data, and asks again once the data is in (input -1: its lines are there already).
void PlayDevice(int master, int input, int slot, std::vector<double>& rToFirstUs) {
    const std::string ask = std::to_string(slot) + "\n";
    std::string in;
    auto more = [&] {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) Fail("the station went quiet");
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) Fail("read");
        in.append(buf, size_t(n));
    };
    for (int i = 0; i < kPerSlot; ++i) {
        if (input >= 0 && write(input, ask.data(), ask.size()) != ssize_t(ask.size())) Fail("write");
        while (in.find('S') == std::string::npos)
            more();
        in.erase(0, in.find('S') + 1);
        const long long answered = NowNs();
        if (write(master, "R", 1) != 1) Fail("write");
        while (in.empty())
            more();
        rToFirstUs.push_back(double(NowNs() - answered) / 1000.0);
        while (in.size() < kConfig.size())
            more();
        in.erase(0, kConfig.size());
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
    setup.options.trigger = TTrigger::Enter;
    setup.options.count = long(slots) * kPerSlot;
    int lines[2];
    if (pipe(lines) != 0) Fail("pipe");
    setup.input = lines[0];
    // One slot takes every line as its own and ignores those that come during an exchange:
    // its lines wait in the pipe from the start, and its exchanges run back to back.
    if (slots == 1) {
        const std::string enter(kPerSlot, '\n');
        if (write(lines[1], enter.data(), enter.size()) != ssize_t(enter.size())) Fail("write");
    }
    const int ask = slots == 1 ? -1 : lines[1];
    setup.out = std::fopen("/dev/null", "w");
    setup.err = getenv("BENCH_VERBOSE") ? stderr : std::fopen("/dev/null", "w");

    Run run;
    std::vector<std::vector<double>> times(static_cast<size_t>(slots));
    std::vector<std::thread> devices;
    const long long start = NowNs();
    for (int i = 0; i < slots; ++i)
        devices.emplace_back([&, i] { PlayDevice(ptys[size_t(i)].master, ask, i + 1, times[size_t(i)]); });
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
    close(lines[0]);
    close(lines[1]);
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
