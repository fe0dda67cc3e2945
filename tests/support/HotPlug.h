#pragma once
// What hot-plug tests need: udev's way of pointing a stable name at a new node, an adapter behind such a
// name that can be unplugged and plugged again, and the CPU time spent.
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <utility>

#include "support/PtyPair.h"

namespace cport::test {

// Points `link` at `target` in one step, as udev replaces a link.
inline void Relink(const std::string& link, const std::string& target) {
    const std::string next = link + ".new";
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, link);
}

// An adapter (a pty) behind a stable name, kept as udev keeps /dev/serial/by-id: the link is there exactly
// while its device is. A closed pty's number is free at once for any other program's next pty, so a link
// left behind would lead whoever opens the name into that program's terminal.
class PluggedPty {
public:
    explicit PluggedPty(std::string link) : link_(std::move(link)) { Plug(); }
    ~PluggedPty() { Unplug(); }
    PluggedPty(const PluggedPty&) = delete;
    PluggedPty& operator=(const PluggedPty&) = delete;

    // A new pty, under whatever number it gets, behind the same name. Whatever else stands at the
    // name is replaced in one step: a watch of the name sees no moment in which nothing is there.
    void Plug() {
        if (pty_) Unplug();
        pty_ = std::make_unique<PtyPair>();
        Relink(link_, pty_->Path());
    }
    // The name goes before the line hangs up: no moment in which it leads to a number that is free.
    void Unplug() {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        pty_.reset();
    }
    bool Plugged() const { return pty_ != nullptr; }
    const std::string& Link() const { return link_; }
    // The pty while plugged in.
    PtyPair* operator->() const { return pty_.get(); }
    PtyPair& operator*() const { return *pty_; }

private:
    std::string link_;
    std::unique_ptr<PtyPair> pty_;
};

// User and system CPU time of this process, all threads, in milliseconds.
inline double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace cport::test
