// Station throughput: exchanges per second of one headless station (the classes behind
// mac-station) against a device on a pty that answers "R" at once, with the production
// record on, against the same station with the record off: the ratio is what durability
// costs. Also the p99 of "R" to the first configuration byte as the device sees it, which
// must stay under 1 ms with the record on (nothing on that path waits for the disk).
// A third run checks every device against its console (--verify, a device that reports
// the address it stored at once): its ratio to the record-off run is set beside the first.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchDevice.h"
#include "station/HeadlessStation.h"

namespace {

constexpr int kExchanges = 300;
const std::string kConfig = "001122000000\r\nconfiguration data for the device\r\n";

struct Run {
    double perSecond = 0;
    std::vector<double> rToFirstUs;
};

Run RunStation(bool record, bool verify = false) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "station-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) bench::Fail("mkdtemp");
    std::ofstream(dir + "/mac.txt", std::ios::binary) << kConfig;

    bench::Pty pty = bench::OpenPty();
    const std::string& path = pty.path;

    // One line per exchange, all waiting on standard input: the exchanges run back to back.
    int lines[2];
    if (pipe(lines) != 0) bench::Fail("pipe");
    const std::string enter(kExchanges, '\n');
    if (write(lines[1], enter.data(), enter.size()) != ssize_t(enter.size())) bench::Fail("write");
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
    bench::Device d;
    d.master = pty.master;
    d.exchanges = kExchanges;
    d.configSize = kConfig.size();
    d.report = verify;
    std::thread device([&] { bench::Play(d); });
    const long long start = bench::NowNs();
    int status;
    long long end;
    {
        THeadlessStation station(setup);
        status = station.Run();
        end = bench::NowNs();
        device.join(); // before the port's close, which purges what the device has not read
    }
    if (status != 0) bench::Fail("the station ended with status " + std::to_string(status));
    run.perSecond = kExchanges / (double(end - start) / 1e9);
    run.rToFirstUs = std::move(d.rToFirstUs);

    std::fclose(setup.out);
    std::fclose(setup.err);
    close(lines[0]);
    bench::ClosePty(pty);
    fs::remove_all(dir);
    return run;
}

} // namespace

int main() {
    bench::Name() = "station-throughput";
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
    const double p99 = bench::Percentile(on.rToFirstUs, 0.99);
    std::printf(
        "station-throughput p99 R to first byte: record on %.1f us, record off %.1f us (goal < 1000 us: "
        "%s); median %.1f us and %.1f us\n",
        p99, bench::Percentile(off.rToFirstUs, 0.99), p99 < 1000 ? "met" : "MISSED",
        bench::Percentile(on.rToFirstUs, 0.5), bench::Percentile(off.rToFirstUs, 0.5));
    return 0;
}
