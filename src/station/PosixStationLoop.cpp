// StationLoop.h on Linux: epoll on an eventfd (the wake-up), a signalfd (SIGINT, SIGTERM, held
// back from every thread by BlockStopSignals), standard input and timerfds. The set is kept in
// the kernel: a wait costs what is ready, not every slot's timers.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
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
        for (int fd : {wake_, signals_, epoll_})
            if (fd >= 0) ::close(fd);
    }

    bool Open(std::string& error) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const sigset_t stop = StopSignals();
        signals_ = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        if (epoll_ >= 0 && wake_ >= 0 && signals_ >= 0 && Watch(wake_, kWake) && Watch(signals_, kSignals))
            return true;
        error = std::strerror(errno);
        return false;
    }

    int AddTimer(std::string& error) override {
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0 || !Watch(fd, kTimers + std::uint32_t(timers_.size()))) {
            error = std::strerror(errno);
            if (fd >= 0) ::close(fd);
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
        woken = TWoken{};
        woken.timers.assign(n, false);
        if (!WatchInput(input && input_ >= 0, error)) return false;
        events_.resize(kTimers + n);
        // Standard input that epoll cannot watch (a file, /dev/null) is always ready, as poll has it.
        const int rc = ::epoll_wait(epoll_, events_.data(), int(events_.size()), inputAlwaysReady_ ? 0 : -1);
        if (rc < 0 && errno == EINTR) return true;
        if (rc < 0) {
            error = std::string("epoll_wait: ") + std::strerror(errno);
            return false;
        }
        woken.input = inputAlwaysReady_;
        for (int k = 0; k < rc; ++k) {
            const std::uint32_t what = events_[size_t(k)].data.u32;
            const std::uint32_t got = events_[size_t(k)].events;
            if (what == kWake) {
                uint64_t v; // one read takes the whole count
                [[maybe_unused]] ssize_t r = ::read(wake_, &v, sizeof v);
                woken.wake = true;
            } else if (what == kSignals) {
                woken.stop = got & EPOLLIN;
            } else if (what == kInput) {
                woken.input = got & (EPOLLIN | EPOLLHUP | EPOLLERR);
            } else if (what - kTimers < n) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(timers_[what - kTimers], &count, sizeof count);
                woken.timers[what - kTimers] = true;
            }
        }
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
    static constexpr std::uint32_t kWake = 0, kSignals = 1, kInput = 2, kTimers = 3;

    bool Watch(int fd, std::uint32_t what) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = what;
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
    }

    // Standard input is in the set only while the loop waits for it.
    bool WatchInput(bool on, std::string& error) {
        if (on == inputOn_) return true;
        inputOn_ = on;
        inputAlwaysReady_ = false;
        if (!on) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, input_, nullptr);
            return true;
        }
        if (Watch(input_, kInput)) return true;
        if (errno == EPERM) {
            inputAlwaysReady_ = true;
            return true;
        }
        error = std::string("epoll_ctl: ") + std::strerror(errno);
        inputOn_ = false;
        return false;
    }

    int input_;
    int epoll_ = -1, wake_ = -1, signals_ = -1;
    bool inputOn_ = false, inputAlwaysReady_ = false;
    std::vector<int> timers_;
    std::vector<epoll_event> events_;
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
