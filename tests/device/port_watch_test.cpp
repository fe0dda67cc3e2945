#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "device/DeviceIdentity.h"
#include "device/PortWatch.h"
#include "support/HotPlug.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

// The watch for a device that went away: a pty that hangs up, then a new pty behind the same link, as udev
// relinks /dev/serial/by-id when an adapter comes back under another number.
using namespace cport;
using namespace std::chrono_literals;
using cport::test::PluggedPty;
using cport::test::ProcessCpuMs;
using cport::test::PtyPair;

namespace {

// What the watch reported, waited for from the test thread.
struct Reports {
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::string> unusable;

    PortWatch::Ready Ready() {
        return [this] {
            std::lock_guard lock(mu);
            ++ready;
            cv.notify_all();
        };
    }
    PortWatch::Unusable Unusable() {
        return [this](const std::string& why) {
            std::lock_guard lock(mu);
            unusable.push_back(why);
            cv.notify_all();
        };
    }
    bool WaitReady(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return ready > 0; });
    }
    bool WaitUnusable(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return !unusable.empty(); });
    }
    int ReadyCount() {
        std::lock_guard lock(mu);
        return ready;
    }
};

} // namespace

TEST(PortWatch, HungUpPtyThenANewOneBehindTheSameLink) {
    TempDir dir;
    const std::string link = dir.File("usb-Adapter-if00-port0");
    PluggedPty adapter(link);
    adapter.Unplug(); // the line hangs up; with nobody on it the node goes, and its link with it
    ASSERT_FALSE(PortWatch::Usable(link));

    Reports reports;
    PortWatch watch(link, reports.Ready(), reports.Unusable());
    adapter.Plug();
    ASSERT_TRUE(reports.WaitReady());
    EXPECT_TRUE(reports.unusable.empty());
}

TEST(PortWatch, TheLinksFolderItselfComesBack) {
    TempDir dir;
    const std::string link = dir.File("serial/by-id/usb-Adapter-if00-port0");
    Reports reports;
    PortWatch watch(link, reports.Ready(), reports.Unusable());
    std::filesystem::create_directories(dir.File("serial/by-id"));
    PluggedPty adapter(link);
    ASSERT_TRUE(reports.WaitReady());
}

// A prober or a forgotten terminal holding the port that came back: reported, then taken within a second
// of letting go, however long it held on, and without looking again meanwhile.
TEST(PortWatch, AHeldPortIsReportedAndTakenAsSoonAsItsHolderLetsGo) {
    TempDir dir;
    const std::string link = dir.File("usb-Adapter-if00-port0");
    PluggedPty pty(link);
    int opened[2], release[2];
    ASSERT_EQ(pipe2(opened, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(opened[0]);
        close(release[1]);
        close(pty->Master());
        const int fd = open(pty->Path().c_str(), O_RDWR | O_NOCTTY);
        char c = fd >= 0 ? 'y' : 'n';
        if (write(opened[1], &c, 1) != 1) _exit(2);
        while (fd >= 0 && read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(fd >= 0 ? 0 : 1);
    }
    close(opened[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    close(opened[0]);

    Reports reports;
    PortWatch::Options options;
    options.reportAfter = 100ms;
    PortWatch watch(link, reports.Ready(), reports.Unusable(), options);
    ASSERT_TRUE(reports.WaitUnusable());
    EXPECT_NE(reports.unusable.front().find("is in use by"), std::string::npos) << reports.unusable.front();
    EXPECT_NE(reports.unusable.front().find("(pid " + std::to_string(holder) + ")"), std::string::npos);

    // Held on for a while: the watch sleeps through it.
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(ProcessCpuMs() - before, 60.0) << "ms of CPU while the port was held";
    EXPECT_EQ(reports.ReadyCount(), 0);

    close(release[1]); // the holder closes the device as it ends
    const auto let = std::chrono::steady_clock::now();
    ASSERT_TRUE(reports.WaitReady(1s)) << "not within a second of the holder letting go";
    EXPECT_LT(std::chrono::steady_clock::now() - let, 1s);
    EXPECT_EQ(reports.unusable.size(), 1u) << "said once";
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
}

// A kernel name is handed out again (pty numbers lowest first, ttyUSB0 to the next adapter): a device
// that another program made under the lost port's name is reported, and never taken for the port.
TEST(PortWatch, ANameTakenByAnotherDeviceIsNotThePortComingBack) {
    auto lost = std::make_unique<PtyPair>();
    const std::string path = lost->Path();
    const std::string identity = DeviceIdentity(path);
    ASSERT_FALSE(identity.empty());
    EXPECT_TRUE(SameDevice(path, identity)) << "a device is itself";
    lost.reset(); // hung up, the node is gone

    Reports reports;
    PortWatch::Options options;
    options.reportAfter = 0ms;
    options.identity = identity;
    PortWatch watch(path, reports.Ready(), reports.Unusable(), options);

    // Another terminal program: new ptys until one gets the lost number.
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t terminal = fork();
    ASSERT_GE(terminal, 0);
    if (terminal == 0) {
        close(ready[0]);
        close(release[1]);
        char got = 'n';
        for (int i = 0; i < 64 && got == 'n'; ++i) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) break;
            if (path == ptsname(master)) got = 'y';
        }
        if (write(ready[1], &got, 1) != 1) _exit(2);
        char c;
        while (read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    if (got == 'y') {
        ASSERT_TRUE(reports.WaitUnusable()) << "a reused name is reported";
        EXPECT_NE(reports.unusable.front().find("now belongs to another device"), std::string::npos)
            << reports.unusable.front();
        EXPECT_EQ(reports.ReadyCount(), 0);
        EXPECT_FALSE(PortWatch::Usable(path, nullptr, identity));
        EXPECT_TRUE(PortWatch::Usable(path)) << "chosen by name, the same node is fine";
    }
    close(release[1]);
    int status = 0;
    waitpid(terminal, &status, 0);
    if (got != 'y') GTEST_SKIP() << "other tests held the lost pty number";
}

// A USB adapter is known by what its stable name carries: vendor, product, serial and interface.
TEST(DeviceIdentity, UsbAdaptersByWhatTheirStableNameCarries) {
    TempDir dir;
    auto adapter = [&](const std::string& usb, const std::string& serial, const std::string& interface) {
        const std::string device = dir.File("devices/" + usb);
        std::filesystem::create_directories(device + "/" + usb + ":1." + interface + "/ttyUSB0/tty/ttyUSB0");
        std::ofstream(device + "/idVendor") << "0403\n";
        std::ofstream(device + "/idProduct") << "6001\n";
        std::ofstream(device + "/manufacturer") << "FTDI\n";
        std::ofstream(device + "/product") << "FT232R USB UART\n";
        if (!serial.empty()) std::ofstream(device + "/serial") << serial << "\n";
        std::ofstream(device + "/" + usb + ":1." + interface + "/bInterfaceNumber") << "0" + interface + "\n";
        return UsbIdentity(device + "/" + usb + ":1." + interface + "/ttyUSB0");
    };
    const std::string first = adapter("1-1", "A10KX3", "0");
    EXPECT_NE(first.find("0403:6001"), std::string::npos) << first;
    EXPECT_NE(first.find("A10KX3"), std::string::npos) << first;
    EXPECT_NE(first.find("interface 00"), std::string::npos) << first;
    EXPECT_EQ(adapter("1-2", "A10KX3", "0"), first) << "the same adapter in another socket";
    EXPECT_NE(adapter("1-3", "B77QQ1", "0"), first) << "another adapter of the same kind";
    EXPECT_NE(adapter("1-4", "A10KX3", "1"), first) << "the adapter's other port";
    EXPECT_EQ(UsbIdentity(dir.File("devices")), "") << "no USB device above";
}

TEST(PortWatch, WaitingForAPortThatIsGoneCostsNoCpu) {
    TempDir dir;
    const std::string link = dir.File("serial/by-id/usb-Adapter-if00-port0");
    Reports reports;
    PortWatch watch(link, reports.Ready(), reports.Unusable());
    const double before = ProcessCpuMs();
    // The idle period measured, not a wait for anything.
    std::this_thread::sleep_for(3s);
    const double used = ProcessCpuMs() - before;
    EXPECT_LT(used, 60.0) << "ms of CPU in 3 s of waiting";
    EXPECT_EQ(reports.ReadyCount(), 0);
    EXPECT_TRUE(reports.unusable.empty());
}

// /dev and /dev/pts see every other terminal come and go: only changes on the way to the port
// may count as news, or a reported port would be looked at, and reported, again each time.
TEST(PortWatch, OtherEntriesOfTheFolderChangingAreNoNews) {
    TempDir dir;
    const std::string path = dir.File("ttyUSB0");
    std::ofstream(path) << "not a device";
    Reports reports;
    PortWatch::Options options;
    options.reportAfter = 0ms;
    PortWatch watch(path, reports.Ready(), reports.Unusable(), options);
    ASSERT_TRUE(reports.WaitUnusable());

    for (int i = 0; i < 20; ++i)
        std::ofstream(dir.File("ttyUSB" + std::to_string(i + 1))) << "another";
    std::filesystem::remove(dir.File("ttyUSB1"));
    // Long enough for the watch to have seen the others; it must not look again, nor say it twice.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.unusable.size(), 1u);
    // A change on the way to the port is news.
    PluggedPty adapter(path);
    ASSERT_TRUE(reports.WaitReady());
    EXPECT_EQ(reports.unusable.size(), 1u) << reports.unusable.back();
}
