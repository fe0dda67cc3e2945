#pragma once
// Waits for a serial device that went away (an unplugged adapter, a hung-up line) to be back and usable.
//
// A thread of its own sleeps in poll on inotify watches, and wakes only when something there changes: no
// polling. It watches the nearest folder of the path that exists (/dev/serial/by-id itself vanishes with
// the last adapter, so then /dev/serial, then /dev), the folder a link leads to, and the device node
// itself, whose closing by another program (a prober, a forgotten terminal) or change of permissions
// (udev applying them) wakes it at once, however long the node was held. A node that is there but
// unusable is reported once it has stayed so for a moment (once per reason); a node that now belongs to
// another device (a kernel name handed out again) is reported and never taken.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace cport {

class PortWatch {
public:
    struct Options {
        // The first look comes after this, or sooner when something changes (a front end's next try after
        // an open was refused: the refusal's own close is no news).
        std::chrono::milliseconds startDelay{0};
        // A node that stays unusable this long is reported.
        std::chrono::milliseconds reportAfter{2000};
        // DeviceIdentity of the port that went away; "" takes whatever comes under the name.
        std::string identity;
    };
    // Both run on the watch thread. `ready`: the device is there and usable now; the watch then ends.
    // `unusable`: it is there but stayed unusable, `why` says how (the open-refusal text).
    using Ready = std::function<void()>;
    using Unusable = std::function<void(const std::string& why)>;

    PortWatch(std::string path, Ready ready, Unusable unusable);
    PortWatch(std::string path, Ready ready, Unusable unusable, Options options);
    // Stops the watch and waits for its thread; no callback runs after it returns.
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    const std::string& Path() const { return path_; }

    // Whether `path` names a device this process could open now, by the rule an open itself follows:
    // present, readable and writable, open in no other program that can be seen (the pty's far end is
    // none), and the device `identity` names (see SameDevice).
    static bool Usable(const std::string& path, std::string* why = nullptr, const std::string& identity = {});

private:
    void Run();

    std::string path_;
    Ready ready_;
    Unusable unusable_;
    Options options_;
    int stopFd_ = -1;
    void* stopEvent_ = nullptr; // Windows: the watch thread's stop
    std::thread thread_;
};

} // namespace cport
