#pragma once
// Waits for a serial device that went away (an unplugged adapter, a hung-up line) to be back and usable.
//
// A thread of its own sleeps in poll on an inotify watch of the nearest folder of the path that exists
// (/dev/serial/by-id itself vanishes with the last adapter, so then /dev/serial, then /dev), and of the
// folder a link leads to; it wakes only when something there changes: no polling. A node that is there but
// not yet usable (udev still applying permissions, another program such as ModemManager probing it) is
// checked again a bounded number of times, at growing intervals; after the last it is reported unusable
// with the reason, and the watch goes on until the folder changes again.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace cport {

class PortWatch {
public:
    struct Options {
        std::chrono::milliseconds startDelay{
            0}; // before the first look (a front end's next try after a failed open)
        std::chrono::milliseconds firstRetry{100};
        std::chrono::milliseconds maxRetry{2000};
        int retries = 10; // with the defaults about 13 s: longer than ModemManager's probe
    };
    // Both run on the watch thread. `ready`: the device is there and usable now; the watch then ends.
    // `unusable`: it stayed unusable through the retries, `why` says how (the open-refusal text).
    using Ready = std::function<void()>;
    using Unusable = std::function<void(const std::string& why)>;

    PortWatch(std::string path, Ready ready, Unusable unusable);
    PortWatch(std::string path, Ready ready, Unusable unusable, Options options);
    // Stops the watch and waits for its thread; no callback runs after it returns.
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    const std::string& Path() const { return path_; }

    // Whether `path` names a device this process could open now: present, readable and writable, held by
    // no other program that can be seen.
    static bool Usable(const std::string& path, std::string* why = nullptr);

private:
    void Run();

    std::string path_;
    Ready ready_;
    Unusable unusable_;
    Options options_;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace cport
