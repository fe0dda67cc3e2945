// PortWatch.h on Windows: the thread wakes when HKLM\HARDWARE\DEVICEMAP\SERIALCOMM changes (a
// port plugged in or out, RegNotifyChangeKeyValue), and every half second besides, since a port
// that another program lets go gives Windows no notice to wait on. A port is usable when it
// opens; Windows keeps no identity of a COM port beyond its name, which the driver keeps.
// The engine's names of the communications constants come first; windows.h's after them.
#include "device/PortWatch.h"
#include "device/SerialDevice.h"

#include <windows.h>

#include <chrono>

namespace cport {

namespace {

constexpr DWORD kRecheckMs = 500;

// The key's next change as an event; nullptr where the key cannot be watched.
class TSerialCommWatch {
public:
    TSerialCommWatch() {
        event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_NOTIFY, &key_) !=
            ERROR_SUCCESS)
            key_ = nullptr;
        Arm();
    }
    ~TSerialCommWatch() {
        if (key_) ::RegCloseKey(key_);
        if (event_) ::CloseHandle(event_);
    }
    TSerialCommWatch(const TSerialCommWatch&) = delete;
    TSerialCommWatch& operator=(const TSerialCommWatch&) = delete;
    HANDLE Event() const { return event_; }
    void Arm() {
        if (key_ && event_ &&
            ::RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      event_, TRUE) != ERROR_SUCCESS) {
            ::RegCloseKey(key_);
            key_ = nullptr;
        }
    }

private:
    HKEY key_ = nullptr;
    HANDLE event_ = nullptr;
};

} // namespace

PortWatch::PortWatch(std::string path, Ready ready, Unusable unusable)
    : PortWatch(std::move(path), std::move(ready), std::move(unusable), Options{}) {}

PortWatch::PortWatch(std::string path, Ready ready, Unusable unusable, Options options)
    : path_(std::move(path)), ready_(std::move(ready)), unusable_(std::move(unusable)), options_(options),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Run(); });
}

PortWatch::~PortWatch() {
    if (stopEvent_) ::SetEvent(static_cast<HANDLE>(stopEvent_));
    if (thread_.joinable()) thread_.join();
    if (stopEvent_) ::CloseHandle(static_cast<HANDLE>(stopEvent_));
}

bool PortWatch::Usable(const std::string& path, std::string* why, const std::string&) {
    std::unique_ptr<SerialDevice> device = CreateSystemSerialDevice();
    const int err = device->Open(path);
    if (err == 0) {
        device->Close();
        return true;
    }
    if (why) {
        *why = device->OpenRefusal();
        if (why->empty()) *why = path + " cannot be opened (error " + std::to_string(err) + ").";
    }
    return false;
}

void PortWatch::Run() {
    const HANDLE stop = static_cast<HANDLE>(stopEvent_);
    TSerialCommWatch serialComm;
    using Clock = std::chrono::steady_clock;
    if (options_.startDelay.count() > 0 &&
        ::WaitForSingleObject(stop, DWORD(options_.startDelay.count())) == WAIT_OBJECT_0)
        return;
    std::string reported;
    Clock::time_point unusableSince{};
    bool unusable = false;
    for (;;) {
        std::string why;
        if (Usable(path_, &why)) {
            ready_();
            return;
        }
        const bool present = why.find("in use") != std::string::npos;
        const auto now = Clock::now();
        if (!present) {
            unusable = false;
        } else if (!unusable) {
            unusable = true;
            unusableSince = now;
        } else if (now - unusableSince >= options_.reportAfter && why != reported) {
            reported = why;
            unusable_(why);
        }
        const HANDLE wait[2] = {stop, serialComm.Event()};
        const DWORD woke = ::WaitForMultipleObjects(wait[1] ? 2 : 1, wait, FALSE, kRecheckMs);
        if (woke == WAIT_OBJECT_0) return;
        if (woke == WAIT_OBJECT_0 + 1) serialComm.Arm();
    }
}

} // namespace cport
