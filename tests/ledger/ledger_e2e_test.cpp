// Several headless stations, each with its own simulated devices in a row, all drawing from
// one ledger range at once: no address reaches two devices, and the ledger and what the
// devices received agree. Then the same with the server restarted and a station killed
// with -9 mid-run and started again.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "LedgerDatabase.h"
#include "ledger/LedgerAddress.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
using Clock = std::chrono::steady_clock;

// A child process with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ExecOrExit(argv);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        Kill();
        ::close(in_);
        ::close(out_);
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Waits for the process to end; its exit status, or -1 after the deadline.
    int Wait(int timeoutMs) {
        if (pid_ < 0) return status_;
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // No event tells a parent of a child's end without a handler: drain its output meanwhile.
            Line(50);
        }
        return -1;
    }
    // Whether the process has ended (reaped then; Wait answers its status from then on).
    bool Ended() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return pid_ < 0;
    }
    void Send(const std::string& text) { [[maybe_unused]] auto n = ::write(in_, text.data(), text.size()); }
    // The next line of output, or "" after timeoutMs (or at its end).
    std::string Line(int timeoutMs) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, size_t(n));
        }
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The same length for every station, so devsim knows where the data ends.
std::string MacTxt(int station) {
    return "000000000000\r\nconfiguration of station " + std::to_string(station) + "\r\n";
}

struct Station {
    std::string name;
    int lease;
    TempDir dir;
    std::unique_ptr<Child> device;
    std::unique_ptr<Child> process;
    std::string devicePath;
    // Devices that got data, as devsim counts them (a station killed mid-send leaves one
    // that got part of it, and devsim moves on to the next).
    int Programmed() const {
        std::ifstream in(dir.File("devices.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
};

class LedgerE2eTest : public ::testing::Test {
protected:
    // A station that ends while we trigger it must not end the test.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    static constexpr int kDevices = 25;

    // One device more than the station programs, so the last one's end never closes the
    // port under a station that is still finishing.
    void StartDevice(Station& s) {
        s.device = std::make_unique<Child>(
            Words(std::string(DEVSIM_PATH) + " --count " + std::to_string(kDevices + 1) +
                  " --delay 5 --no-banner --length " + std::to_string(MacTxt(0).size()) + " --log " +
                  s.dir.File("devices.log")));
        s.devicePath = s.device->Line(10000);
        ASSERT_EQ(s.devicePath.rfind("/dev/", 0), 0u) << s.devicePath;
    }
    void StartStation(Station& s) {
        std::vector<std::string> argv = Words(
            std::string(MAC_STATION_PATH) + " --port " + s.devicePath + " --mac-file " +
            s.dir.File("mac.txt") + " --trigger enter --timeout 10000 --range line --station " + s.name +
            " --lease " + std::to_string(s.lease) + " --count " + std::to_string(kDevices - s.Programmed()));
        argv.insert(argv.end(), {"--ledger", conninfo_});
        s.process = std::make_unique<Child>(argv);
        Trigger(s);
    }
    // One step of a station: a JSON line ends an exchange and the next is triggered; a
    // press the ledger could not serve leaves no line, so it is triggered again.
    void Step(Station& s) {
        std::string line = s.process->Line(100);
        if (line.empty() && s.process->Ended() && s.Programmed() < kDevices) {
            // A station that gave up early (its port went away) is started again, as a
            // line's supervisor would.
            ++restarts_;
            StartStation(s);
            return;
        }
        if (line.empty()) {
            if (Clock::now() - lastTrigger_[s.name] > std::chrono::seconds(4)) Trigger(s);
            return;
        }
        if (s.Programmed() < kDevices) Trigger(s);
    }
    void Trigger(Station& s) {
        lastTrigger_[s.name] = Clock::now();
        s.process->Send("\n");
    }
    // Every address the devices received, with the station that sent it; fails on a repeat.
    std::map<uint64_t, std::string> Received(std::vector<std::unique_ptr<Station>>& stations) {
        std::map<uint64_t, std::string> got;
        for (auto& s : stations) {
            std::ifstream in(s->dir.File("devices.log"));
            for (std::string a; std::getline(in, a);) {
                auto address = ParseMacAddress(a);
                EXPECT_TRUE(address) << a;
                if (address) {
                    EXPECT_TRUE(got.emplace(*address, s->name).second) << a << " reached two devices";
                }
            }
        }
        return got;
    }
    // Returns how many of the devices' addresses the ledger has as sent.
    size_t CompareWithLedger(const std::map<uint64_t, std::string>& got) {
        size_t spent = 0;
        for (const auto& row : LedgerRows(OwnerConnInfo(conninfo_))) {
            const std::string &address = row[0], &state = row[2], &station = row[3];
            auto it = got.find(*ParseMacAddress(address));
            if (state == "sent") {
                ++spent;
                EXPECT_NE(it, got.end()) << address << ": in the ledger as sent, in no device";
                if (it != got.end()) {
                    EXPECT_EQ(it->second, station) << address;
                }
            } else if (it != got.end()) {
                // Only a station killed mid-send may leave a device's address unconfirmed.
                EXPECT_TRUE(state == "failed" || state == "short" || state == "reserved" || state == "leased")
                    << address << " is " << state << " but a device has it";
            }
        }
        EXPECT_GE(got.size(), spent);
        return spent;
    }
    std::vector<std::unique_ptr<Station>> StartAll() {
        conninfo_ = NewLedgerDatabase(kBase, kBase + 999);
        setenv("XDG_STATE_HOME", state_.Path().c_str(), 1); // the journals of this test
        setenv("MAC_WRITER_JOURNAL_DIR", (state_.Path() + "/mac-writer").c_str(), 1);
        std::vector<std::unique_ptr<Station>> stations;
        for (int i = 0; i < 4; ++i) {
            auto s = std::make_unique<Station>();
            s->name = "station" + std::to_string(i);
            s->lease = i % 2 ? 10 : 1;
            s->dir.Write("mac.txt", MacTxt(i));
            StartDevice(*s);
            stations.push_back(std::move(s));
        }
        for (auto& s : stations)
            StartStation(*s);
        return stations;
    }

    std::string conninfo_;
    TempDir state_;
    std::map<std::string, Clock::time_point> lastTrigger_;
    int restarts_ = 0;
};

TEST_F(LedgerE2eTest, FourStationsDrawFromOneRangeAndNoAddressReachesTwoDevices) {
    auto stations = StartAll();
    auto end = Clock::now() + std::chrono::seconds(120);
    for (bool busy = true; busy && Clock::now() < end;) {
        busy = false;
        for (auto& s : stations)
            if (s->Programmed() < kDevices) busy = true, Step(*s);
    }
    for (auto& s : stations) {
        EXPECT_EQ(s->Programmed(), kDevices) << s->name;
        EXPECT_EQ(s->process->Wait(10000), 0) << s->name;
    }
    EXPECT_EQ(restarts_, 0);
    auto got = Received(stations);
    EXPECT_EQ(got.size(), size_t(4 * kDevices));
    EXPECT_EQ(CompareWithLedger(got), got.size());
    // A clean end gave the unused lease addresses back.
    TLedger ledger(OwnerConnInfo(conninfo_));
    EXPECT_EQ(ledger.Ranges()[0].counts.leased, 0);
    EXPECT_EQ(ledger.Ranges()[0].counts.sent, 4 * kDevices);
}

TEST_F(LedgerE2eTest, AServerRestartAndAKilledStationLoseNothingAndRepeatNothing) {
    auto stations = StartAll();
    bool restarted = false, killed = false;
    int leasedThroughOutage = 0;
    auto end = Clock::now() + std::chrono::seconds(180);
    for (bool busy = true; busy && Clock::now() < end;) {
        busy = false;
        for (auto& s : stations)
            if (s->Programmed() < kDevices) busy = true, Step(*s);
        int total = 0;
        for (auto& s : stations)
            total += s->Programmed();
        if (!restarted && total >= kDevices) {
            PgServer::Shared().Stop();
            // The stations with a lease program on meanwhile; the others wait.
            int before = stations[1]->Programmed() + stations[3]->Programmed();
            for (int i = 0; i < 20; ++i)
                for (auto& s : stations)
                    if (s->Programmed() < kDevices) Step(*s);
            leasedThroughOutage = stations[1]->Programmed() + stations[3]->Programmed() - before;
            PgServer::Shared().Start();
            restarted = true;
        }
        if (!killed && total >= 2 * kDevices) {
            Station& victim = *stations[1];
            victim.process->Kill();
            StartStation(victim);
            lastTrigger_[victim.name] = Clock::now();
            killed = true;
        }
    }
    ASSERT_TRUE(restarted && killed);
    for (auto& s : stations) {
        EXPECT_EQ(s->Programmed(), kDevices) << s->name;
        EXPECT_NE(s->process->Wait(10000), -1) << s->name;
    }
    auto got = Received(stations);
    EXPECT_EQ(got.size(), size_t(4 * kDevices));
    // Every outcome reached the ledger, kept ones after the restart; only the address the
    // killed station was sending when it died may be marked failed instead.
    EXPECT_GE(CompareWithLedger(got) + 1 + size_t(restarts_), got.size());
    EXPECT_GT(leasedThroughOutage, 0);
}

} // namespace
