#include "device/PortWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "device/DeviceIdentity.h"
#include "device/OpenRefusal.h"
#include "platform/RetryOnEintr.h"

namespace cport {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NearestFolder(std::string folder) {
    while (folder != "/" && folder != "." && !IsFolder(folder))
        folder = Folder(folder);
    return folder;
}

// The entry of `folder` that lies on the way to `target`, or "" when the target is not below it.
std::string NameToward(const std::string& folder, const std::string& target) {
    std::string rest;
    if (folder == ".")
        rest = target;
    else if (folder == "/")
        rest = target.substr(1);
    else if (target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
             target[folder.size()] == '/')
        rest = target.substr(folder.size() + 1);
    return rest.substr(0, rest.find('/'));
}

// A watched folder and the entries in it whose changes matter: the way to the path and, for a link,
// to where it leads. /dev and /dev/pts see every other terminal come and go, which must not cost a
// look at the port each time.
struct WatchedFolder {
    std::string folder;
    std::vector<std::string> names;
};

// The folder of the path and, for a link, the folder it leads into: either one may change when the device
// comes back.
std::vector<WatchedFolder> WatchedFolders(const std::string& path) {
    std::vector<std::string> targets{path};
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n > 0) {
        std::string to(target.data(), size_t(n));
        if (to[0] != '/') to = Folder(path) + "/" + to;
        targets.push_back(to);
    }
    std::vector<WatchedFolder> folders;
    for (const std::string& t : targets) {
        const std::string folder = NearestFolder(Folder(t));
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const WatchedFolder& w) { return w.folder == folder; });
        if (it == folders.end()) it = folders.insert(folders.end(), {folder, {}});
        for (const std::string& u : targets) {
            const std::string name = NameToward(folder, u);
            if (!name.empty() && std::find(it->names.begin(), it->names.end(), name) == it->names.end())
                it->names.push_back(name);
        }
    }
    return folders;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// On the node itself: a holder letting go, or udev changing its owner or mode.
constexpr std::uint32_t kNodeMask = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_DELETE_SELF;

// Reads every queued event; whether one of them concerns an entry of `relevant` (by watch) or a
// watched folder itself, or events were lost. What is left of watches removed since is not news.
bool Drain(int fd, const std::vector<std::pair<int, std::vector<std::string>>>& relevant) {
    bool matters = false;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) matters = true;
            for (const auto& [wd, names] : relevant)
                if (wd == e->wd && (e->len == 0 || std::find(names.begin(), names.end(),
                                                             std::string(e->name)) != names.end()))
                    matters = true;
        }
    }
    return matters;
}

} // namespace

PortWatch::PortWatch(std::string path, Ready ready, Unusable unusable)
    : PortWatch(std::move(path), std::move(ready), std::move(unusable), Options{}) {}

PortWatch::PortWatch(std::string path, Ready ready, Unusable unusable, Options options)
    : path_(std::move(path)), ready_(std::move(ready)), unusable_(std::move(unusable)), options_(options),
      stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
}

PortWatch::~PortWatch() {
    const std::uint64_t one = 1;
    if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0) {
        // An eventfd write fails only on overflow, which would already wake the thread.
    }
    if (thread_.joinable()) thread_.join();
    if (stopFd_ >= 0) close(stopFd_);
}

bool PortWatch::Usable(const std::string& path, std::string* why, const std::string& identity) {
    auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refuse(path + " is not there.");
    if (!S_ISCHR(st.st_mode)) return refuse(path + " is not a device.");
    // Before the holders: every process has /dev/null open, and none of them holds a serial line.
    if (KnownNotSerial(path)) return refuse(ExplainNotSerial(path, false));
    if (!SameDevice(path, identity))
        return refuse(path + " now belongs to another device (" + DeviceIdentity(path) +
                      "), not to the port that went away (" + identity +
                      "); it is not opened. Choose the port again to use it.");
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        const int err = errno;
        std::string text = ExplainOpenRefusal(path, err, false);
        return refuse(text.empty() ? path + ": " + std::strerror(err) : text);
    }
    const OtherHolders others = FindOtherHolders(path);
    if (!others.holders.empty()) return refuse(ExplainHeld(path, others.holders));
    return true;
}

void PortWatch::Run() {
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || stopFd_ < 0) {
        unusable_(std::string("cannot watch for ") + path_ + ": " + std::strerror(errno));
        if (in >= 0) close(in);
        return;
    }
    enum class Woken { Stop, Change, Time };
    std::vector<std::pair<int, std::vector<std::string>>> watches; // descriptor, entries that matter
    // Sleeps until an entry that matters changes, the stop, or `timeoutMs` (-1: no limit) passed.
    auto sleep = [&](int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (int left = timeoutMs;;) {
            pollfd fds[2] = {{stopFd_, POLLIN, 0}, {in, POLLIN, 0}};
            // An interrupted wait only looks again early.
            const int rc = RetryOnEintr([&] { return poll(fds, 2, left); });
            if (rc < 0 || (fds[0].revents & POLLIN)) return Woken::Stop;
            if (!(fds[1].revents & POLLIN)) return Woken::Time;
            if (Drain(in, watches)) return Woken::Change;
            if (timeoutMs >= 0) {
                left = int(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         until - std::chrono::steady_clock::now())
                                                         .count()));
                if (left == 0) return Woken::Time;
            }
        }
    };

    auto rewatch = [&] {
        std::vector<std::string> watched;
        for (;;) {
            for (const auto& watch : watches)
                inotify_rm_watch(in, watch.first);
            watches.clear();
            watched.clear();
            for (WatchedFolder& w : WatchedFolders(path_)) {
                watched.push_back(w.folder);
                const int wd = inotify_add_watch(in, w.folder.c_str(), kWatchMask);
                if (wd >= 0) watches.emplace_back(wd, std::move(w.names));
            }
            // The node itself (through a link): every event there matters.
            const int node = inotify_add_watch(in, path_.c_str(), kNodeMask);
            if (node >= 0) watches.emplace_back(node, std::vector<std::string>{});
            // A folder made between finding the nearest one and watching it gave no event there.
            std::vector<std::string> now;
            for (const WatchedFolder& w : WatchedFolders(path_))
                now.push_back(w.folder);
            if (now == watched) break;
        }
    };

    bool stopped = false;
    if (options_.startDelay.count() > 0) {
        rewatch();
        stopped = sleep(int(options_.startDelay.count())) == Woken::Stop;
    }
    std::string reported;                                  // the last reason told
    std::chrono::steady_clock::time_point unusableSince{}; // of the present reason
    std::string present;
    while (!stopped) {
        // Watches first, then the look: a change between the two still wakes the next sleep.
        rewatch();
        std::string why;
        if (Usable(path_, &why, options_.identity)) {
            ready_();
            break;
        }
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        if (!Exists(path_)) {
            present.clear();
            reported.clear();
        } else if (why != reported) {
            if (why != present) {
                present = why;
                unusableSince = now;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                unusableSince + options_.reportAfter - now);
            if (left.count() <= 0) {
                unusable_(why);
                reported = why;
            } else {
                timeout = int(left.count()) + 1;
            }
        }
        stopped = sleep(timeout) == Woken::Stop;
    }
    close(in);
}

} // namespace cport
