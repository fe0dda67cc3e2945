#pragma once
// What hot-plug tests need: udev's way of pointing a stable name at a new node, and the CPU time spent.
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace cport::test {

// Points `link` at `target` in one step, as udev replaces a link.
inline void Relink(const std::string& link, const std::string& target) {
    const std::string next = link + ".new";
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, link);
}

// User and system CPU time of this process, all threads, in milliseconds.
inline double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace cport::test
