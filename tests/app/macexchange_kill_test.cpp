// The exchange killed at random points of many exchanges and started again: no address
// may reach two devices, and the file always holds an address above every one sent.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "station/MacExchange.h"
#include "station/MacFile.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

const std::string kTail = "\r\nCONFIG\r\n";

// The tool's side in a child process: the exchange on the device side of the pty,
// pressing again after every exchange until it is killed.
class ChildHost : public TMacExchangeHost {
public:
    explicit ChildHost(int fd) : fd_(fd) {}
    void SendStart(const std::function<void()>& started) override {
        Write("S");
        started();
    }
    int SendConfig(const std::string& data) override { return Write(data); }
    void StartTimer() override {}
    void StopTimer() override {}
    TExchangePlace Place() override { return {"kill-test", "/dev/pts"}; }
    void Log(const std::string&) override {}
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string&) override {}

    int Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) _exit(3);
            done += size_t(n);
        }
        return int(done);
    }
    void AwaitR() {
        char c = 0;
        while (c != 'R')
            if (read(fd_, &c, 1) != 1) _exit(3);
    }

private:
    int fd_;
};

[[noreturn]] void RunTool(const std::string& folder, const std::string& device) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) _exit(2);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // As the tool's device layer does once a port is configured: an answer meant for the
    // killed run must not be taken for this run's.
    tcflush(fd, TCIFLUSH);
    ChildHost host(fd);
    TMacExchange exchange(host, MacFileSource(folder));
    try {
        exchange.Load();
        for (;;) {
            exchange.Press();
            host.AwaitR();
            exchange.Packet("R");
        }
    } catch (...) {
        _exit(4);
    }
}

// The next "S". Bytes the killed run wrote may still be on their way through the pty
// (its buffer is pushed to the far side by a kernel worker), so they are skipped; none of
// them is an "S" (hex digits and the tail).
std::string NextStart(cport::test::PtyPair& device) {
    for (;;) {
        const std::string c = device.Receive(1);
        if (c.empty() || c == "S") return c;
    }
}

} // namespace

TEST(MacExchangeKilled, NoAddressReachesTwoDevicesAcrossKillsAndRestarts) {
    TempDir dir;
    dir.Write("mac.txt", "0011220000F8" + kTail); // the runs cross a carry
    cport::test::PtyPair device;
    // Held open so that the device side never looks hung up between two runs of the tool.
    const int hold = open(device.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    termios raw{};
    tcgetattr(hold, &raw);
    cfmakeraw(&raw);
    tcsetattr(hold, TCSANOW, &raw);
    std::mt19937 random(20261215);
    // Each address of which any byte went out, by the address the file held for the
    // exchange (the one after it, put on disk before "S").
    std::set<std::string> started;
    int complete = 0;
    const size_t size = 12 + kTail.size();

    for (int run = 0; run < 25; ++run) {
        pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) RunTool(dir.Path(), device.Path());
        // Whatever ends this run, the tool does not outlive it.
        struct Reaper {
            pid_t pid;
            ~Reaper() {
                if (pid <= 0) return;
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } reaper{tool};

        // Serve a few exchanges, then kill the tool at one of the exchange's points:
        // after "S", after "R", or with part of the data through.
        const int exchanges = int(random() % 3);
        const int point = int(random() % 3);
        const size_t part = 1 + random() % (size - 1);
        for (int i = 0;; ++i) {
            ASSERT_EQ(i == 0 ? NextStart(device) : device.Receive(1), "S") << "run " << run;
            const std::string reserved = dir.Read("mac.txt").substr(0, 12);
            if (i == exchanges && point == 0) break;
            device.Send("R");
            if (i == exchanges && point == 1) break;
            const std::string data = device.Receive(i == exchanges ? part : size);
            ASSERT_FALSE(data.empty()) << "run " << run;
            EXPECT_TRUE(started.insert(reserved).second)
                << "the address before " << reserved << " went out twice";
            if (i == exchanges) break;
            ASSERT_EQ(data.size(), size);
            EXPECT_EQ(NextAddress(data.substr(0, 12)), reserved) << "the file held the next address first";
            EXPECT_EQ(data.substr(12), kTail);
            ++complete;
        }
        kill(tool, SIGKILL);
        waitpid(tool, nullptr, 0);
        reaper.pid = -1;
        device.Discard();

        // The restarted tool starts above everything that went out.
        const std::string onDisk = dir.Read("mac.txt");
        ASSERT_EQ(onDisk.size(), size);
        EXPECT_EQ(onDisk.substr(12), kTail);
        EXPECT_EQ(onDisk.substr(0, 6), "001122");
        if (!started.empty()) {
            EXPECT_GE(onDisk.substr(0, 12), *started.rbegin()) << "run " << run;
        }
    }
    EXPECT_GE(complete, 5) << "the runs programmed devices too";
    close(hold);

    // The record accounts for every address below the one mac.txt holds: once the next start
    // has settled what the kills cut off, each has an outcome that says it may be in a device.
    TMacFileSource(dir.Path()).Open();
    std::map<std::string, std::vector<std::string>> events;
    std::istringstream record(dir.Read("mac-record.csv"));
    std::string line;
    std::getline(record, line);
    while (std::getline(record, line)) {
        std::optional<TRecordLine> parsed = ParseRecordLine(line);
        ASSERT_TRUE(parsed) << line;
        events[parsed->address].push_back(parsed->event);
    }
    const std::string current = dir.Read("mac.txt").substr(0, 12);
    for (std::optional<std::string> a = "0011220000F8"; a && *a < current; a = NextAddress(*a)) {
        const std::vector<std::string>& of = events[*a];
        ASSERT_FALSE(of.empty()) << *a << " was skipped without a trace";
        EXPECT_EQ(std::count(of.begin(), of.end(), "reserved") * 2, long(of.size())) << *a;
        EXPECT_TRUE(of.back() == "sent" || of.back() == "short" || of.back() == "failed")
            << *a << " " << of.back();
    }
}
