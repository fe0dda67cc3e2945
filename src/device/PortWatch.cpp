#include "device/PortWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "device/OpenRefusal.h"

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

// The folder of the path and, for a link, the folder it leads into: either one may change when the device
// comes back.
std::vector<std::string> WatchedFolders(const std::string& path) {
    std::vector<std::string> folders{NearestFolder(Folder(path))};
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n > 0) {
        std::string to(target.data(), size_t(n));
        if (to[0] != '/') to = Folder(path) + "/" + to;
        const std::string folder = NearestFolder(Folder(to));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    return folders;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

void Drain(int fd) {
    alignas(inotify_event) char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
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

bool PortWatch::Usable(const std::string& path, std::string* why) {
    auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refuse(path + " is not there.");
    if (!S_ISCHR(st.st_mode)) return refuse(path + " is not a device.");
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        const int err = errno;
        std::string text = ExplainOpenRefusal(path, err, false);
        return refuse(text.empty() ? path + ": " + std::strerror(err) : text);
    }
    if (!FindDeviceHolders(path).empty()) return refuse(ExplainOpenRefusal(path, EBUSY, true));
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
    // Sleeps until the watched folders change, the stop, or `timeoutMs` (-1: no limit) passed.
    auto sleep = [&](int timeoutMs) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {in, POLLIN, 0}};
        int rc;
        do
            rc = poll(fds, 2, timeoutMs); // an interrupted wait only looks again early
        while (rc < 0 && errno == EINTR);
        if (rc < 0 || (fds[0].revents & POLLIN)) return Woken::Stop;
        if (fds[1].revents & POLLIN) {
            Drain(in);
            return Woken::Change;
        }
        return Woken::Time;
    };

    std::vector<int> watches;
    auto rewatch = [&] {
        for (int wd : watches)
            inotify_rm_watch(in, wd);
        watches.clear();
        for (const std::string& folder : WatchedFolders(path_)) {
            const int wd = inotify_add_watch(in, folder.c_str(), kWatchMask);
            if (wd >= 0) watches.push_back(wd);
        }
    };

    bool stopped = false;
    if (options_.startDelay.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + options_.startDelay;
        for (auto left = options_.startDelay; !stopped && left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                          std::chrono::steady_clock::now()))
            stopped = sleep(int(left.count()) + 1) == Woken::Stop;
    }
    int tries = 0;
    auto delay = options_.firstRetry;
    while (!stopped) {
        // Watches first, then the look: a change between the two still wakes the next sleep.
        rewatch();
        std::string why;
        if (Usable(path_, &why)) {
            ready_();
            break;
        }
        int timeout = -1;
        if (!Exists(path_)) {
            tries = 0;
            delay = options_.firstRetry;
        } else if (tries < options_.retries) {
            timeout = int(delay.count());
            ++tries;
            delay = std::min(delay * 2, options_.maxRetry);
        } else if (tries == options_.retries) {
            unusable_(why);
            ++tries;
        }
        const Woken woken = sleep(timeout);
        stopped = woken == Woken::Stop;
        if (woken == Woken::Change && tries > options_.retries) { // reported: a change starts the tries again
            tries = 0;
            delay = options_.firstRetry;
        }
    }
    close(in);
}

} // namespace cport
