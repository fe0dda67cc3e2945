// StationLoop.h on Windows: WaitForMultipleObjects on an event (the wake-up), an event the
// console's control handler sets (Ctrl-C as SIGINT; Ctrl-Break, the console closed, logoff and
// shutdown as SIGTERM, so that the lines read as on Linux), an event of a thread that reads
// standard input, and waitable timers.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <io.h>
#include <mutex>
#include <string>
#include <thread>

#include "station/StationLoop.h"

namespace {

// The console's stops, from BlockStopSignals on: the handler runs on a thread of its own.
struct TStops {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual: stays for the loop
    std::atomic<bool> terminate{false};
};

TStops& Stops() {
    static TStops* stops = new TStops; // the handler may run while the program ends
    return *stops;
}

BOOL WINAPI OnConsoleControl(DWORD kind) {
    TStops& stops = Stops();
    if (kind != CTRL_C_EVENT) stops.terminate = true;
    ::SetEvent(stops.event);
    // After a close, logoff or shutdown returning ends the process: the loop records and exits
    // first (Windows allows it a few seconds).
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

// Standard input read on a thread of its own (a console or pipe cannot be waited on as a
// socket is); the loop waits on `ready`. A CR before LF is dropped: an empty line is empty.
struct TInput {
    std::mutex mu;
    std::string data;
    bool ended = false;
    bool carriage = false; // a CR read last, not yet known to end a line
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

    void Take(const char* p, DWORD n) {
        std::lock_guard<std::mutex> lock(mu);
        for (DWORD i = 0; i < n; ++i) {
            if (carriage && p[i] != '\n') data += '\r';
            carriage = p[i] == '\r';
            if (!carriage) data += p[i];
        }
        if (!data.empty()) ::SetEvent(ready);
    }
    void End() {
        std::lock_guard<std::mutex> lock(mu);
        if (carriage) data += '\r';
        carriage = false;
        ended = true;
        ::SetEvent(ready);
    }
};

class TWin32StopWatch : public TStationLoop::TStopWatch {
public:
    explicit TWin32StopWatch(std::function<void()> stop)
        : quit_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), stop_(std::move(stop)) {
        thread_ = std::thread([this] {
            const HANDLE wait[2] = {Stops().event, quit_};
            if (::WaitForMultipleObjects(2, wait, FALSE, INFINITE) == WAIT_OBJECT_0) {
                fired_ = true;
                try {
                    stop_();
                } catch (...) {
                    // A device that cannot cancel has nothing left to wait for either.
                }
            }
        });
    }
    ~TWin32StopWatch() override {
        ::SetEvent(quit_);
        thread_.join();
        ::CloseHandle(quit_);
    }
    bool Fired() const override { return fired_; }

private:
    HANDLE quit_;
    std::function<void()> stop_;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

class TWin32StationLoop : public TStationLoop {
public:
    explicit TWin32StationLoop(int input) : input_(std::make_shared<TInput>()), inputFd_(input) {}
    ~TWin32StationLoop() override {
        for (HANDLE t : timers_)
            ::CloseHandle(t);
        if (wake_) ::CloseHandle(wake_);
        // The reader may be in a read that never ends: it is left to the process's end.
        if (reader_.joinable()) reader_.detach();
    }

    bool Open(std::string& error) {
        wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake_ || !Stops().event || !input_->ready) {
            error = "cannot make an event (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        return true;
    }

    int AddTimer(std::string& error) override {
        HANDLE t = ::CreateWaitableTimerW(nullptr, FALSE, nullptr); // a wait on it takes it
        if (!t) {
            error = "cannot make a timer (error " + std::to_string(::GetLastError()) + ")";
            return -1;
        }
        timers_.push_back(t);
        return int(timers_.size()) - 1;
    }

    void ArmTimer(int timer, int ms) override {
        HANDLE t = timers_[size_t(timer)];
        ::CancelWaitableTimer(t);
        ::WaitForSingleObject(t, 0); // an expiry not yet taken is gone, as with a timerfd
        if (ms <= 0) return;
        LARGE_INTEGER due{};
        due.QuadPart = -10000LL * ms; // relative, in 100 ns
        ::SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
    }

    std::function<void()> Waker() override {
        const HANDLE wake = wake_;
        return [wake] { ::SetEvent(wake); };
    }

    bool Wait(bool input, TWoken& woken, std::string& error) override {
        if (input) StartReader();
        std::vector<HANDLE> handles = {wake_, Stops().event};
        if (input) handles.push_back(input_->ready);
        const size_t first = handles.size();
        handles.insert(handles.end(), timers_.begin(), timers_.end());
        woken = TWoken{};
        woken.timers.assign(timers_.size(), false);
        const DWORD r = ::WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
        if (r == WAIT_FAILED || r >= WAIT_OBJECT_0 + handles.size()) {
            error = "WaitForMultipleObjects: error " + std::to_string(::GetLastError());
            return false;
        }
        // The one the wait returned is taken (auto-reset); the others are looked at too.
        auto signalled = [&](size_t i) {
            return i == r - WAIT_OBJECT_0 || ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
        };
        woken.wake = signalled(0);
        woken.stop = ::WaitForSingleObject(Stops().event, 0) == WAIT_OBJECT_0; // manual: left set
        if (input) woken.input = ::WaitForSingleObject(input_->ready, 0) == WAIT_OBJECT_0;
        for (size_t i = 0; i < timers_.size(); ++i)
            woken.timers[i] = signalled(first + i);
        return true;
    }

    std::string TakeStop() override {
        ::ResetEvent(Stops().event);
        return Stops().terminate.exchange(false) ? "SIGTERM" : "SIGINT";
    }

    long ReadInput(char* buf, std::size_t size, bool noWait) override {
        StartReader();
        TInput& in = *input_;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(in.mu);
                if (!in.data.empty()) {
                    const std::size_t n = std::min(size, in.data.size());
                    std::memcpy(buf, in.data.data(), n);
                    in.data.erase(0, n);
                    if (in.data.empty() && !in.ended) ::ResetEvent(in.ready);
                    return long(n);
                }
                if (in.ended) return 0;
                if (noWait) return -2;
            }
            ::WaitForSingleObject(in.ready, INFINITE);
        }
    }

    std::unique_ptr<TStopWatch> WatchStop(std::function<void()> stop) override {
        return std::make_unique<TWin32StopWatch>(std::move(stop));
    }

private:
    void StartReader() {
        if (reader_.joinable()) return;
        const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(inputFd_));
        std::shared_ptr<TInput> in = input_;
        reader_ = std::thread([in, h] {
            char buf[4096];
            DWORD n = 0;
            for (;;) {
                if (h == INVALID_HANDLE_VALUE) break;
                if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
                    if (::GetLastError() == ERROR_OPERATION_ABORTED) continue; // a console's Ctrl-C
                    break;
                }
                if (n == 0) break;
                in->Take(buf, n);
            }
            in->End();
        });
    }

    std::shared_ptr<TInput> input_;
    int inputFd_;
    std::thread reader_;
    HANDLE wake_ = nullptr;
    std::vector<HANDLE> timers_;
};

} // namespace

std::unique_ptr<TStationLoop> TStationLoop::Create(int input, std::string& error) {
    auto loop = std::make_unique<TWin32StationLoop>(input);
    if (!loop->Open(error)) return nullptr;
    return loop;
}

void BlockStopSignals() {
    Stops();
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}
