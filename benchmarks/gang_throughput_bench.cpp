// Gang throughput: exchanges per second of one mac-station driving 8 slots on 8 ptys, record
// on, one mac.txt, over 8 times the rate of the same station with one slot, in the same run.
// Each device asks for its next exchange on the station's standard input as soon as it has its
// data, so every slot runs as fast as its device and the station let it. The time runs from
// the first "S" a device sees to the end, so that opening 8 ports is not counted as exchanges.
// Beside it the p99 of "R" to the first configuration byte with 8 slots, as the devices see it,
// and the station thread's CPU time per exchange: what the one loop spends, apart from waiting.
#include <atomic>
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

constexpr int kPerSlot = 150;
const std::string kConfig = "001122000000\r\nconfiguration data for the device\r\n";

struct Run {
    double perSecond = 0;
    double stationCpuUs = 0; // the station thread's CPU time per exchange, from the first "S"
    std::vector<double> rToFirstUs;
};

Run RunStation(int slots) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "gang-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) bench::Fail("mkdtemp");
    std::ofstream(dir + "/mac.txt", std::ios::binary) << kConfig;
    std::vector<bench::Pty> ptys;
    TStationSetup setup;
    for (int i = 0; i < slots; ++i) {
        ptys.push_back(bench::OpenPty());
        setup.options.ports.push_back(ptys.back().path);
    }
    setup.options.port = setup.options.ports.front();
    setup.options.ledger = "none";
    setup.options.macFile = dir + "/mac.txt";
    setup.options.trigger = TTrigger::Enter;
    setup.options.count = long(slots) * kPerSlot;
    int lines[2];
    if (pipe(lines) != 0) bench::Fail("pipe");
    setup.input = lines[0];
    // One slot takes every line as its own and ignores those that come during an exchange:
    // its lines wait in the pipe from the start, and its exchanges run back to back.
    if (slots == 1) {
        const std::string enter(kPerSlot, '\n');
        if (write(lines[1], enter.data(), enter.size()) != ssize_t(enter.size())) bench::Fail("write");
    }
    setup.out = std::fopen("/dev/null", "w");
    setup.err = getenv("BENCH_VERBOSE") ? stderr : std::fopen("/dev/null", "w");

    std::atomic<long long> firstS{0}, stationCpuAtFirstS{0};
    clockid_t stationClock;
    if (pthread_getcpuclockid(pthread_self(), &stationClock) != 0) bench::Fail("pthread_getcpuclockid");
    std::vector<bench::Device> devices(static_cast<size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        bench::Device& d = devices[size_t(i)];
        d.master = ptys[size_t(i)].master;
        d.exchanges = kPerSlot;
        d.configSize = kConfig.size();
        d.ask = slots == 1 ? -1 : lines[1];
        d.slot = i + 1;
        d.firstS = &firstS;
        d.stationCpuAtFirstS = &stationCpuAtFirstS;
        d.stationClock = stationClock;
    }
    std::vector<std::thread> threads;
    for (auto& d : devices)
        threads.emplace_back([&d] { bench::Play(d); });
    int status;
    long long end, cpuEnd;
    {
        THeadlessStation station(setup);
        status = station.Run();
        end = bench::NowNs();
        cpuEnd = bench::CpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (auto& t : threads)
            t.join(); // before the ports' close, which purges what is unread
    }
    if (status != 0) bench::Fail("the station ended with status " + std::to_string(status));
    Run run;
    run.perSecond = double(slots) * kPerSlot / (double(end - firstS.load()) / 1e9);
    run.stationCpuUs = double(cpuEnd - stationCpuAtFirstS.load()) / 1000.0 / (double(slots) * kPerSlot);
    for (auto& d : devices)
        run.rToFirstUs.insert(run.rToFirstUs.end(), d.rToFirstUs.begin(), d.rToFirstUs.end());

    std::fclose(setup.out);
    if (setup.err != stderr) std::fclose(setup.err);
    close(lines[0]);
    close(lines[1]);
    for (bench::Pty& p : ptys)
        bench::ClosePty(p);
    fs::remove_all(dir);
    return run;
}

} // namespace

int main() {
    bench::Name() = "gang-throughput";
    BlockStopSignals();
    // Settings of its own: the station must not pick up a port or ledger the user stored.
    const std::string config = (std::filesystem::temp_directory_path() / "gang-bench-config").string();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const Run one = RunStation(1);
    const Run eight = RunStation(8);
    const double ratio = eight.perSecond / (8 * one.perSecond);
    const double p99 = bench::Percentile(eight.rToFirstUs, 0.99);
    std::printf(
        "gang-throughput: ratio %.3f (8 slots %.1f exchanges/s, one slot %.1f exchanges/s; goal >= 0.8: "
        "%s); p99 R to first byte with 8 slots %.1f us (goal < 1000 us: %s), one slot %.1f us; station "
        "thread CPU per exchange %.1f us with 8 slots, %.1f us with one\n",
        ratio, eight.perSecond, one.perSecond, ratio >= 0.8 ? "met" : "MISSED", p99,
        p99 < 1000 ? "met" : "MISSED", bench::Percentile(one.rToFirstUs, 0.99), eight.stationCpuUs,
        one.stationCpuUs);
    return 0;
}
