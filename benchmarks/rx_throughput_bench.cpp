// Receive path throughput: the far side of a pty writes 1 MiB bursts; we measure the
// bytes per second a link's OnLinkRxData gets through an open TComPort with smThreadSync
// served by the Qt event loop (the way the application receives), against a plain
// poll + read loop on the same pty in the same run. Also: read calls per wake-up.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/SerialDevice.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"

using namespace cport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBurst = 1 << 20;
constexpr std::size_t kBursts = 32;
constexpr std::size_t kTotal = kBurst * kBursts;
constexpr int kRounds = 7;

struct Pty {
    int master = -1;
    std::string path;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) || unlockpt(master)) throw std::runtime_error("no pty");
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { close(master); }
    // The far side: kBursts bursts of 1 MiB, each handed over in one write() call's worth.
    std::thread Flood() const {
        return std::thread([fd = master] {
            static const std::vector<char> burst(kBurst, 'u');
            for (std::size_t b = 0; b < kBursts; ++b) {
                std::size_t done = 0;
                while (done < burst.size()) {
                    ssize_t n = write(fd, burst.data() + done, burst.size() - done);
                    if (n > 0)
                        done += std::size_t(n);
                    else if (n < 0 && errno != EINTR)
                        return;
                }
            }
        });
    }
};

struct Result {
    double mibPerSecond = 0;
    double readsPerWake = 0;
    double bytesPerWake = 0;
};

// The reference: a raw non-blocking fd, poll, then read until nothing is left.
Result Reference(const Pty& pty) {
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    std::vector<char> buf(64 * 1024);
    std::size_t got = 0, reads = 0, wakes = 0;
    const auto start = Clock::now();
    std::thread writer = pty.Flood();
    while (got < kTotal) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) <= 0) continue;
        ++wakes;
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            got += std::size_t(n);
            ++reads;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    close(fd);
    return {kTotal / seconds / (1 << 20), double(reads) / double(wakes), double(kTotal) / double(wakes)};
}

// Counts, on the device boundary, event wake-ups and the reads the port makes.
class CountingDevice final : public SerialDevice {
public:
    explicit CountingDevice(std::unique_ptr<SerialDevice> inner) : inner_(std::move(inner)) {}
    static inline std::atomic<std::size_t> wakes{0}, reads{0};

    int Open(const std::string& name) override { return inner_->Open(name); }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    int SetupQueues(std::uint32_t in, std::uint32_t out) override { return inner_->SetupQueues(in, out); }
    int SetState(const Dcb& dcb) override { return inner_->SetState(dcb); }
    int SetTimeouts(const CommTimeouts& t) override { return inner_->SetTimeouts(t); }
    int StartWrite(const void* d, std::uint32_t n, Overlapped& ov) override {
        return inner_->StartWrite(d, n, ov);
    }
    int StartRead(void* d, std::uint32_t n, Overlapped& ov) override {
        ++reads;
        return inner_->StartRead(d, n, ov);
    }
    int AwaitTransfer(Overlapped& ov, std::uint32_t& n) override { return inner_->AwaitTransfer(ov, n); }
    int DrainOutput(std::uint32_t ms) override { return inner_->DrainOutput(ms); }
    int Purge(std::uint32_t flags) override { return inner_->Purge(flags); }
    int ClearError(std::uint32_t& e, ComStat& s) override { return inner_->ClearError(e, s); }
    int GetModemStatus(std::uint32_t& s) override { return inner_->GetModemStatus(s); }
    int SetEventMask(std::uint32_t mask) override { return inner_->SetEventMask(mask); }
    int WaitEvent(std::uint32_t& mask) override {
        const int rc = inner_->WaitEvent(mask);
        if (rc == 0) ++wakes;
        return rc;
    }
    void StopWait() override { inner_->StopWait(); }
    void ResetStop() override { inner_->ResetStop(); }

private:
    std::unique_ptr<SerialDevice> inner_;
};

// Ours: an open port with every event on (as the main window has it), one data link.
Result Ours(const Pty& pty) {
    TComPort port;
    port.SetDeviceFactory([] { return std::make_unique<CountingDevice>(CreatePosixSerialDevice()); });
    port.SetPort(pty.path);
    port.SetBaudRate(br115200);
    port.SetSyncMethod(smThreadSync);
    port.SetEvents(kAllComEvents);
    std::size_t got = 0;
    TComLink link;
    link.OnLinkRxData = [&](TComponent*, const char*, int count) {
        got += std::size_t(count);
        if (got >= kTotal) QCoreApplication::quit();
    };
    port.AttachLink(&link);
    port.SetConnected(true);
    CountingDevice::wakes = 0;
    CountingDevice::reads = 0;
    const auto start = Clock::now();
    std::thread writer = pty.Flood();
    QCoreApplication::exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    const double wakes = double(std::max<std::size_t>(CountingDevice::wakes, 1));
    port.SetConnected(false);
    port.DetachLink(&link);
    return {kTotal / seconds / (1 << 20), double(CountingDevice::reads) / wakes, double(kTotal) / wakes};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The machine is shared: the best round of each side is the one least disturbed.
double Best(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallQtMainThread();
    Pty pty;
    std::vector<double> ours, ref, ourReads, refReads, ourBytes;
    for (int round = 0; round < kRounds; ++round) { // interleaved, so both see the same load
        const Result r = Reference(pty);
        const Result o = Ours(pty);
        ref.push_back(r.mibPerSecond);
        refReads.push_back(r.readsPerWake);
        ours.push_back(o.mibPerSecond);
        ourReads.push_back(o.readsPerWake);
        ourBytes.push_back(o.bytesPerWake);
    }
    const double x = Best(ours), y = Best(ref);
    std::printf("rx-throughput: ratio %.2f (ours %.1f MiB/s, reference %.1f MiB/s)\n", x / y, x, y);
    std::printf("rx-throughput: read calls per wake-up: ours %.2f (%.0f bytes per wake-up), reference %.2f\n",
                Median(ourReads), Median(ourBytes), Median(refReads));
    return 0;
}
