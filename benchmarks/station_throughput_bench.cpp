// Station throughput: exchanges per second of one headless station (the classes behind
// mac-station) against a device on a pty that answers "R" at once, with the production
// record on, against the same station with the record off: the ratio is what durability
// costs. Also the p99 of "R" to the first configuration byte as the device sees it, which
// must stay under 1 ms with the record on (nothing on that path waits for the disk).
// A third run checks every device against its console (--verify, a device that reports
// the address it stored at once): its ratio to the record-off run is set beside the first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "station/HeadlessStation.h"

namespace {

constexpr int kExchanges = 300;
const std::string kConfig = "001122000000\r\nconfiguration data for the device\r\n";

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "station-throughput: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Run {
    double perSecond = 0;
    std::vector<double> rToFirstUs;
};

// The device: answers each "S" with "R" at once and times the first byte of the data; with
// `report`, prints the address it got once the data is in.
void PlayDevice(int master, int exchanges, std::vector<double>& rToFirstUs, bool report) {
    std::string in;
    auto more = [&] {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) Fail("the station went quiet");
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) Fail("read");
        in.append(buf, size_t(n));
    };
    for (int i = 0; i < exchanges; ++i) {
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
        if (report) {
            const std::string line = "ethaddr=" + in.substr(0, 12) + "\r\n";
            if (write(master, line.data(), line.size()) != ssize_t(line.size())) Fail("write");
        }
        in.erase(0, kConfig.size());
    }
}

Run RunStation(bool record, bool verify = false) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "station-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) Fail("mkdtemp");
    std::ofstream(dir + "/mac.txt", std::ios::binary) << kConfig;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master)) Fail("posix_openpt");
    const std::string path = ptsname(master);
    // Held open so that the master never sees a hang-up.
    const int hold = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (hold < 0 || tcgetattr(hold, &t)) Fail("open " + path);
    cfmakeraw(&t);
    tcsetattr(hold, TCSANOW, &t);

    // One line per exchange, all waiting on standard input: the exchanges run back to back.
    int lines[2];
    if (pipe(lines) != 0) Fail("pipe");
    const std::string enter(kExchanges, '\n');
    if (write(lines[1], enter.data(), enter.size()) != ssize_t(enter.size())) Fail("write");
    close(lines[1]);

    TStationSetup setup;
    setup.options.port = path;
    setup.options.macFile = dir + "/mac.txt";
    setup.options.trigger = TTrigger::Enter;
    setup.options.count = kExchanges;
    setup.input = lines[0];
    setup.out = std::fopen("/dev/null", "w");
    setup.err = getenv("BENCH_VERBOSE") ? stderr : std::fopen("/dev/null", "w");
    setup.record = record;
    if (verify) setup.options.verify = "ethaddr=([0-9A-F]{12})";

    Run run;
    std::thread device([&] { PlayDevice(master, kExchanges, run.rToFirstUs, verify); });
    const long long start = NowNs();
    int status;
    long long end;
    {
        THeadlessStation station(setup);
        status = station.Run();
        end = NowNs();
        device.join(); // before the port's close, which purges what the device has not read
    }
    if (status != 0) Fail("the station ended with status " + std::to_string(status));
    run.perSecond = kExchanges / (double(end - start) / 1e9);

    std::fclose(setup.out);
    std::fclose(setup.err);
    close(lines[0]);
    close(hold);
    close(master);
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
    // Settings of its own: the station must not pick up a port the user stored.
    const std::string config = (std::filesystem::temp_directory_path() / "station-bench-config").string();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const Run off = RunStation(false);
    const Run on = RunStation(true);
    const Run verified = RunStation(true, true);
    const double ratio = on.perSecond / off.perSecond;
    std::printf("station-throughput: ratio %.3f (record on %.1f exchanges/s, record off %.1f exchanges/s)\n",
                ratio, on.perSecond, off.perSecond);
    const double verifiedRatio = verified.perSecond / off.perSecond;
    std::printf(
        "station-throughput with --verify: ratio %.3f (%.1f exchanges/s, record on; %.2f of the ratio "
        "without, goal >= 0.9: %s)\n",
        verifiedRatio, verified.perSecond, verifiedRatio / ratio,
        verifiedRatio >= 0.9 * ratio ? "met" : "MISSED");
    const double p99 = Percentile(on.rToFirstUs, 0.99);
    std::printf(
        "station-throughput p99 R to first byte: record on %.1f us, record off %.1f us (goal < 1000 us: "
        "%s); median %.1f us and %.1f us\n",
        p99, Percentile(off.rToFirstUs, 0.99), p99 < 1000 ? "met" : "MISSED", Percentile(on.rToFirstUs, 0.5),
        Percentile(off.rToFirstUs, 0.5));
    return 0;
}
