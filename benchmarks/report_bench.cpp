// The yield report over a 1,000,000-line production record against a plain line-count pass
// over the same file in the same run (the file read through std::getline, each line counted):
// the ratio is the plain pass's time over the report's, goal >= 0.25.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include "station/ProductionRecord.h"
#include "station/ReportCommand.h"

namespace {

constexpr size_t kLines = 1000000;

// CPU time of this process: a loaded machine that takes the processor away for a while
// changes neither side's figure.
double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Four slots of two stations; every board has its serial, is reserved, sent and verified;
// one in twenty gives no answer and is tried again at its slot's next exchange.
void WriteRecord(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << TProductionRecord::kHeader << "\n";
    const std::string ports[] = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    const std::string stations[] = {"line3", "line4"};
    std::string retest[4];
    long long ms = 1830000000000LL; // 2027-12
    size_t lines = 0, exchange = 0, board = 0;
    char address[16];
    while (lines < kLines) {
        for (int s = 0; s < 4 && lines < kLines; ++s, ++exchange) {
            ms += 700;
            const time_t t = time_t(ms / 1000);
            tm utc{};
            gmtime_r(&t, &utc);
            char when[40];
            const size_t n = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
            std::snprintf(when + n, sizeof when - n, ".%03lldZ", ms % 1000);
            std::snprintf(address, sizeof address, "0011%08zX", exchange);
            const TExchangePlace place{stations[s / 2], ports[s % 2]};
            std::string serial = retest[s].empty() ? "SN" + std::to_string(100000 + board++) : retest[s];
            retest[s].clear();
            out << RecordLineText({when, place, address, "reserved", 0, 19, ""}) << "\n";
            if (exchange % 20 == 7) {
                out << RecordLineText({when, place, address, "no-answer", 0, 19,
                                       "no answer \"R\" within 3000 ms; serial=" + serial})
                    << "\n";
                retest[s] = serial;
                lines += 2;
                continue;
            }
            out << RecordLineText({when, place, address, "sent", 19, 19, "serial=" + serial}) << "\n";
            out << RecordLineText({when, place, address, "verified", 19, 19,
                                   std::string("reported=") + address + "; device=" + serial})
                << "\n";
            lines += 3;
        }
    }
}

size_t CountLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        ++n;
    return n;
}

} // namespace

int main() {
    const std::string folder =
        std::filesystem::temp_directory_path() / ("report-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + TProductionRecord::kFileName;
    WriteRecord(path);
    double plain = 1e18, report = 1e18;
    size_t counted = 0;
    // Interleaved, best of seven each: both see the same page cache and the same load.
    for (int round = 0; round < 7; ++round) {
        double t0 = NowMs();
        counted = CountLines(path);
        plain = std::min(plain, NowMs() - t0);
        std::ostringstream out, err;
        t0 = NowMs();
        const int status = RunReportCommand({"--by", "hour", "--ledger", "none", "--record", path}, folder, out, err);
        report = std::min(report, NowMs() - t0);
        if (status != 0 || out.str().find("Failures by reason") == std::string::npos) {
            std::fprintf(stderr, "report-1m: the report failed (%d): %s\n", status, err.str().c_str());
            return 1;
        }
    }
    std::filesystem::remove_all(folder);
    if (counted != kLines + 1) {
        std::fprintf(stderr, "report-1m: counted %zu lines\n", counted);
        return 1;
    }
    std::printf("report-1m: ratio %.3f (line count %.1f ms, report %.1f ms of CPU)\n", plain / report, plain,
                report);
    return 0;
}
