#pragma once
// A dialogue run against a board on a serial line: the line opened raw, the step timer a
// timerfd, the bytes and the timer fed to a TDialogueExchange from one poll loop, the
// addresses from mac.txt and its record in a folder of the test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "station/DialogueExchange.h"
#include "station/MacFileSource.h"
#include "support/TempDir.h"

class DialogueRig : public TDialogueHost {
public:
    std::vector<std::string> sent, log, errors;
    std::vector<TDialogueResult> results;
    std::vector<std::string> ownBurnt; // what OwnBurnt answers yes to

    DialogueRig(const std::string& device, const std::string& dialogue = "u-boot",
                const std::string& macFile = "001122AABBCC")
        : exchange_(*this, (dir.Write("mac.txt", macFile), MacFileSource(dir.Path())),
                    LoadDialogue(dialogue)) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + device);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        exchange_.Load();
    }
    ~DialogueRig() override {
        exchange_.Release();
        ::close(timer_);
        ::close(fd_);
    }

    TempDir dir;
    TDialogueExchange& Exchange() { return exchange_; }

    // One dialogue to its end; false when it did not end within `limitMs`.
    bool Run(int limitMs = 60000) {
        const size_t before = results.size();
        exchange_.Press();
        return Serve([&] { return results.size() > before; }, limitMs);
    }

    // Serves the line until `done`; bytes that come meanwhile go to the exchange.
    template <class Done> bool Serve(Done done, int limitMs) {
        const int deadline = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        Arm(deadline, limitMs);
        bool late = false;
        while (!done() && !late) {
            pollfd p[3] = {{fd_, POLLIN, 0}, {timer_, POLLIN, 0}, {deadline, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) continue;
            if (p[0].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    received_.append(buf, size_t(n));
                    all_.append(buf, size_t(n));
                    exchange_.Packet(std::string(buf, size_t(n)));
                }
            }
            if (p[1].revents & POLLIN) {
                uint64_t n;
                [[maybe_unused]] ssize_t r = ::read(timer_, &n, sizeof n);
                exchange_.Timeout();
            }
            late = p[2].revents & POLLIN;
        }
        ::close(deadline);
        return !late;
    }

    // Types a line on the board's console as a person would, and returns what it printed from
    // its echo on until `until` showed (empty when that did not come within 10 s).
    std::string Type(const std::string& line, const std::string& until) {
        received_.clear();
        const std::string typed = line + "\r";
        if (::write(fd_, typed.data(), typed.size()) != ssize_t(typed.size())) return "";
        const std::string echo = line + "\r\n";
        size_t at = std::string::npos;
        const bool came = Serve(
            [&] {
                at = received_.find(echo);
                return at != std::string::npos && received_.find(until, at) != std::string::npos;
            },
            10000);
        return came ? received_.substr(at) : "";
    }

    std::string Record() const { return dir.Read("mac-record.csv"); }
    // The events of the record's lines after its header, in order.
    std::vector<std::string> Events() const {
        const std::string record = Record();
        std::vector<std::string> out;
        size_t at = record.find('\n');
        while (at != std::string::npos && at + 1 < record.size()) {
            const size_t end = record.find('\n', at + 1);
            const std::string line = record.substr(at + 1, end - at - 1);
            size_t field = 0;
            for (int i = 0; i < 4 && field != std::string::npos; ++i)
                field = line.find(',', field + 1);
            if (field != std::string::npos)
                out.push_back(line.substr(field + 1, line.find(',', field + 1) - field - 1));
            at = end;
        }
        return out;
    }
    // Writes bytes to the board as they are.
    void Write(const std::string& bytes) {
        if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            ADD_FAILURE() << "write failed";
    }
    // Serves the line until the board printed `text` since the last Type or Forget.
    bool WaitFor(const std::string& text, int limitMs) {
        return Serve([&] { return received_.find(text) != std::string::npos; }, limitMs);
    }
    void Forget() { received_.clear(); }
    // Everything the board printed, for messages of failed tests.
    const std::string& Transcript() const { return all_; }
    std::string Disk() const { return dir.Read("mac.txt"); }

    // ---------------------------------------------------------------- TDialogueHost
    int SendConfig(const std::string& data) override {
        sent.push_back(data);
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) throw std::runtime_error("write failed");
        return int(n);
    }
    void StartStepTimer(int ms) override { Arm(timer_, ms); }
    void StopTimer() override { Arm(timer_, 0); }
    void Log(const std::string& line) override { log.push_back(line); }
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string& message) override { errors.push_back(message); }
    TExchangePlace Place() override { return {"test-station", "/dev/ttyTEST"}; }
    bool OwnBurnt(const std::string& address) override {
        for (const std::string& a : ownBurnt)
            if (a == address) return true;
        return false;
    }
    void DialogueEnded(const TDialogueResult& result) override { results.push_back(result); }

private:
    static void Arm(int fd, int ms) {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        ::timerfd_settime(fd, 0, &spec, nullptr);
    }

    TDialogueExchange exchange_;
    int fd_ = -1, timer_ = -1;
    std::string received_;
    std::string all_;
};
