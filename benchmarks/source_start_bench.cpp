// The start of a station on mac.txt with the IEEE lists (the block of its address looked up
// in Debian's ieee-data) against the same start on a machine without them: the ratio is what
// knowing the block costs a start. An address in no listing reads every list, the worst case.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include "platform/IeeeBlock.h"
#include "station/MacFileSource.h"

namespace {

constexpr int kStarts = 200;

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Microseconds per Open and Close of a source on `address`, the lists in `lists`.
double StartUs(const std::string& work, const std::string& address, const std::string& lists) {
    std::ofstream(work + "/mac.txt") << address << "\r\nconfiguration\r\n";
    std::filesystem::remove(work + "/mac-record.csv");
    TMacFileSource source(work);
    source.SetIeeeFolder(lists);
    const long long start = NowNs();
    for (int i = 0; i < kStarts; ++i) {
        source.Open();
        source.Close();
    }
    return double(NowNs() - start) / 1000.0 / kStarts;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("source-start-bench-" + std::to_string(getpid()));
    const fs::path none = work / "no-lists";
    fs::create_directories(none);
    if (!fs::exists(std::string(kIeeeDataFolder) + "oui.csv")) {
        std::printf("source-start: skipped, Debian's ieee-data is not installed\n");
        fs::remove_all(work);
        return 0;
    }
    for (const char* address : {"70B3D5DD4FFE", "103456000000"}) {
        const double without = StartUs(work.string(), address, none.string() + "/");
        const double with = StartUs(work.string(), address, kIeeeDataFolder);
        std::printf("source-start %s: with the IEEE lists / without = %.2f (%.0f us / %.0f us per start)\n",
                    address, with / without, with, without);
    }
    fs::remove_all(work);
    return 0;
}
