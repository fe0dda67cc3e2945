// StationLoop.h on Linux: poll on an eventfd (the wake-up), a signalfd (SIGINT, SIGTERM, held
// back from every thread by BlockStopSignals), standard input and timerfds.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

#include "station/StationLoop.h"

namespace {

sigset_t StopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    return stop;
}

class TPosixStopWatch : public TStationLoop::TStopWatch {
public:
    TPosixStopWatch(int signals, std::function<void()> stop)
        : quit_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), stop_(std::move(stop)) {
        thread_ = std::thread([this, signals] {
            pollfd fds[2] = {{signals, POLLIN, 0}, {quit_, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if ((fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) {
                fired_ = true;
                try {
                    stop_();
                } catch (...) {
                    // A device that cannot cancel has nothing left to wait for either.
                }
            }
        });
    }
    ~TPosixStopWatch() override {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(quit_, &one, sizeof one);
        thread_.join();
        ::close(quit_);
    }
    bool Fired() const override { return fired_; }

private:
    int quit_;
    std::function<void()> stop_;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

class TPosixStationLoop : public TStationLoop {
public:
    explicit TPosixStationLoop(int input) : input_(input) {}
    ~TPosixStationLoop() override {
        for (int fd : timers_)
            ::close(fd);
        for (int fd : {wake_, signals_})
            if (fd >= 0) ::close(fd);
    }

    bool Open(std::string& error) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const sigset_t stop = StopSignals();
        signals_ = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        if (wake_ >= 0 && signals_ >= 0) return true;
        error = std::strerror(errno);
        return false;
    }

    int AddTimer(std::string& error) override {
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0) {
            error = std::strerror(errno);
            return -1;
        }
        timers_.push_back(fd);
        return int(timers_.size()) - 1;
    }

    void ArmTimer(int timer, int ms) override {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        ::timerfd_settime(timers_[size_t(timer)], 0, &spec, nullptr);
    }

    std::function<void()> Waker() override {
        const int wake = wake_;
        return [wake] {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
        };
    }

    bool Wait(bool input, TWoken& woken, std::string& error) override {
        const size_t n = timers_.size();
        fds_.resize(3 + n);
        fds_[0] = {wake_, POLLIN, 0};
        fds_[1] = {signals_, POLLIN, 0};
        fds_[2] = {input ? input_ : -1, POLLIN, 0};
        for (size_t i = 0; i < n; ++i)
            fds_[3 + i] = {timers_[i], POLLIN, 0};
        woken = TWoken{};
        woken.timers.assign(n, false);
        const int rc = ::poll(fds_.data(), nfds_t(fds_.size()), -1);
        if (rc < 0 && errno == EINTR) return true;
        if (rc < 0) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (fds_[0].revents & POLLIN) {
            uint64_t v;
            while (::read(wake_, &v, sizeof v) > 0) {
            }
            woken.wake = true;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!(fds_[3 + i].revents & POLLIN)) continue;
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(timers_[i], &count, sizeof count);
            woken.timers[i] = true;
        }
        woken.input = fds_[2].revents & (POLLIN | POLLHUP | POLLERR);
        woken.stop = fds_[1].revents & POLLIN;
        return true;
    }

    std::string TakeStop() override {
        signalfd_siginfo info{};
        [[maybe_unused]] ssize_t rd = ::read(signals_, &info, sizeof info);
        return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
    }

    long ReadInput(char* buf, std::size_t size, bool noWait) override {
        for (;;) {
            if (noWait) {
                pollfd p{input_, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return -2;
            }
            const ssize_t n = ::read(input_, buf, size);
            if (n < 0 && errno == EINTR) continue;
            return long(n);
        }
    }

    std::unique_ptr<TStopWatch> WatchStop(std::function<void()> stop) override {
        return std::make_unique<TPosixStopWatch>(signals_, std::move(stop));
    }

private:
    int input_;
    int wake_ = -1, signals_ = -1;
    std::vector<int> timers_;
    std::vector<pollfd> fds_;
};

} // namespace

std::unique_ptr<TStationLoop> TStationLoop::Create(int input, std::string& error) {
    auto loop = std::make_unique<TPosixStationLoop>(input);
    if (!loop->Open(error)) return nullptr;
    return loop;
}

void BlockStopSignals() {
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}
