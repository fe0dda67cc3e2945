#pragma once
// What mac-station's loop waits on, as each OS has it: the main thread's wake-up, a stop
// (SIGINT and SIGTERM; on Windows Ctrl-C, Ctrl-Break and the console's close), standard input
// and one-shot timers. The loop's logic stays in HeadlessStation.cpp.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStationLoop {
public:
    // What one wait found; `timers` by the numbers AddTimer gave.
    struct TWoken {
        bool wake = false, stop = false, input = false;
        std::vector<bool> timers;
    };
    // While a transfer or a drain blocks the loop, a stop runs `stop` on a thread of its own;
    // the stop stays for the loop's next wait.
    class TStopWatch {
    public:
        virtual ~TStopWatch() = default;
        virtual bool Fired() const = 0;
    };

    // The OS's loop on standard input `input`; nullptr with `error` when it cannot be made.
    static std::unique_ptr<TStationLoop> Create(int input, std::string& error);
    virtual ~TStationLoop() = default;

    // A one-shot timer's number, or -1 with `error`.
    virtual int AddTimer(std::string& error) = 0;
    // Fires once after `ms`; 0 disarms it.
    virtual void ArmTimer(int timer, int ms) = 0;
    // Wakes the wait from any thread (the main thread's queue has work).
    virtual std::function<void()> Waker() = 0;
    // Waits until something is there (standard input only when `input`); the wake-up and the
    // timers found are taken. False with `error` when waiting failed.
    virtual bool Wait(bool input, TWoken& woken, std::string& error) = 0;
    // Takes the stop Wait found: its name ("SIGINT", "SIGTERM", "Ctrl-C", ...).
    virtual std::string TakeStop() = 0;
    // Standard input's next bytes: a count, 0 at its end, -1 on an error; with `noWait` -2
    // when nothing is there yet. Lines end in LF (a CR before it is dropped on Windows).
    virtual long ReadInput(char* buf, std::size_t size, bool noWait) = 0;
    virtual std::unique_ptr<TStopWatch> WatchStop(std::function<void()> stop) = 0;
};

// Before any thread starts: the stops become events of the station's loop.
void BlockStopSignals();
