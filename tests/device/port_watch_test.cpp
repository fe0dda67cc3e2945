#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "device/PortWatch.h"
#include "support/HotPlug.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

// The watch for a device that went away: a pty that hangs up, then a new pty behind the same link, as udev
// relinks /dev/serial/by-id when an adapter comes back under another number.
using namespace cport;
using namespace std::chrono_literals;
using cport::test::ProcessCpuMs;
using cport::test::PtyPair;
using cport::test::Relink;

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
    auto first = std::make_unique<PtyPair>();
    const std::string firstPath = first->Path();
    Relink(link, firstPath);
    first->CloseMaster(); // the line hangs up; with nobody on it the node goes
    first.reset();
    ASSERT_FALSE(PortWatch::Usable(link));

    Reports reports;
    PortWatch watch(link, reports.Ready(), reports.Unusable());
    PtyPair second;
    Relink(link, second.Path());
    ASSERT_TRUE(reports.WaitReady());
    EXPECT_TRUE(reports.unusable.empty());
}

TEST(PortWatch, TheLinksFolderItselfComesBack) {
    TempDir dir;
    const std::string link = dir.File("serial/by-id/usb-Adapter-if00-port0");
    Reports reports;
    PortWatch watch(link, reports.Ready(), reports.Unusable());
    PtyPair pty;
    std::filesystem::create_directories(dir.File("serial/by-id"));
    Relink(link, pty.Path());
    ASSERT_TRUE(reports.WaitReady());
}

TEST(PortWatch, ABusyPortIsTriedAFewTimesThenReportedAndTakenWhenItChanges) {
    TempDir dir;
    const std::string link = dir.File("usb-Adapter-if00-port0");
    PtyPair pty;
    Relink(link, pty.Path());
    const int holder = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    Reports reports;
    PortWatch::Options options;
    options.firstRetry = 10ms;
    options.maxRetry = 40ms;
    options.retries = 4;
    PortWatch watch(link, reports.Ready(), reports.Unusable(), options);
    ASSERT_TRUE(reports.WaitUnusable());
    EXPECT_NE(reports.unusable.front().find("is in use by"), std::string::npos) << reports.unusable.front();
    EXPECT_EQ(reports.ReadyCount(), 0);

    close(holder);
    Relink(link, pty.Path()); // udev touching the link again
    ASSERT_TRUE(reports.WaitReady());
    EXPECT_EQ(reports.unusable.size(), 1u);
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
    options.retries = 0;
    PortWatch watch(path, reports.Ready(), reports.Unusable(), options);
    ASSERT_TRUE(reports.WaitUnusable());

    for (int i = 0; i < 20; ++i)
        std::ofstream(dir.File("ttyUSB" + std::to_string(i + 1))) << "another";
    std::filesystem::remove(dir.File("ttyUSB1"));
    // Long enough for the watch to have seen the others; it must not look again.
    std::this_thread::sleep_for(300ms);
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    {
        std::unique_lock lock(reports.mu);
        ASSERT_TRUE(reports.cv.wait_for(lock, 10s, [&] { return reports.unusable.size() >= 2; }));
    }
    EXPECT_EQ(reports.unusable.size(), 2u);
    EXPECT_EQ(reports.ReadyCount(), 0);
}
