#pragma once
// The serial device on Linux: termios, tty ioctls and poll. The input queue is
// kept here in user space so that EV_RXCHAR fires once per arrival; modem line
// and transmit-empty events come from helper threads blocked in the kernel.
// Pending writes go out from the device's own copies, pumped by a helper thread, so
// they progress whether or not anybody awaits them.
// Thread use: WaitEvent on the event thread, everything else on any thread; Open and Close
// follow one another whole (they start and stop the helpers), one mutex guards the state, and
// no call holds it while it blocks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DcbToTermios.h"
#include "device/DrainWatch.h"
#include "device/InputQueue.h"
#include "device/ModemWatch.h"
#include "device/RxMarkParser.h"
#include "device/SerialDevice.h"
#include "device/Termios2.h"

namespace cport {

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice();
    ~PosixSerialDevice() override;

    int Open(const std::string& name) override;
    void Close() override;
    bool IsOpen() const override;
    std::string OpenRefusal() const override;
    int SetupQueues(std::uint32_t inputSize, std::uint32_t outputSize) override;
    int SetState(const Dcb& dcb) override;
    int SetTimeouts(const CommTimeouts& timeouts) override;
    int StartWrite(const void* data, std::uint32_t count, Overlapped& ov) override;
    int StartRead(void* data, std::uint32_t count, Overlapped& ov) override;
    int AwaitTransfer(Overlapped& ov, std::uint32_t& transferred) override;
    int DrainOutput(std::uint32_t timeoutMs) override;
    int Purge(std::uint32_t flags) override;
    int ClearError(std::uint32_t& errors, ComStat& stat) override;
    int GetModemStatus(std::uint32_t& status) override;
    int SetEventMask(std::uint32_t mask) override;
    int WaitEvent(std::uint32_t& mask) override;
    void StopWait() override;
    void ResetStop() override;

private:
    // All *Locked members run with mu_ held.
    int UsableLocked() const; // 0, or why the device cannot be used now
    void DrainLocked();       // tty -> input queue, while there is room
    std::size_t ReadLocked(std::uint8_t* out, std::size_t n);
    struct WriteOp;
    // Writes what the tty takes now; 0, or the error that ends the write.
    int WriteSomeLocked(const std::uint8_t* data, std::size_t count, std::size_t& sent);
    // Ends writes past their deadline and sends what the tty takes, in starting order.
    void PumpWritesLocked();
    void PumpLoop(); // the writer thread
    void EndWritesLocked(int error);
    void TxIdleLocked(); // no write pending any more: EV_TXEMPTY once the tty has sent it all
    void MarkGoneLocked(const char* why);
    void HangUpLocked(const char* why); // keeps what the tty still holds, then MarkGoneLocked
    void WakeAwaitsLocked();
    void WakeEventLoop();
    void UnblockInputLocked();
    void AddEventsLocked(std::uint32_t events, bool fromEventThread);
    int FinishLocked(Overlapped& ov, int error, std::uint32_t& transferred);
    bool ReadComplete(const Overlapped& ov) const;
    int ApplyModemLinesLocked(int set, int clear);
    void UpdateDtrLocked();
    void OnModemReport(std::uint32_t events, std::uint32_t errors, bool gone);
    void OnDrained(std::uint64_t ticket);

    std::mutex lifeMu_; // Open and Close, whole
    mutable std::mutex mu_;
    std::condition_variable idle_; // fdUsers_ reached 0
    int fd_ = -1;
    int fdUsers_ = 0; // threads blocked in poll on fd_
    bool closing_ = false;
    bool gone_ = false;
    bool configured_ = false;
    bool rs485On_ = false;
    bool pty_ = false;              // the slave end of a pty: no output queue of its own
    std::string refusal_;           // why the last Open failed, in words
    std::uint64_t session_ = 0;     // this opening's number: transfers of an earlier one are over
    int stopFd_ = -1, wakeFd_ = -1; // eventfds of StopWait and of the helpers
    int pumpFd_ = -1;               // eventfd that wakes the writer thread
    std::atomic<bool> stop_{false};
    std::vector<int> waiters_; // eventfds of blocked awaits

    LineSettings line_;
    CommTimeouts timeouts_;
    InputQueue rxq_;
    RxMarkParser parser_;
    std::uint32_t rxRequested_ = 4096; // size asked for: EV_RX80FULL is measured against it
    bool rxBlocked_ = false;           // queue full: the tty is not drained
    bool above80_ = false;
    bool dtrUp_ = false; // DTR level while it follows the queue (DTR handshake)
    std::vector<std::uint8_t> raw_, cooked_;
    bool haveCounters_ = false;
    LineCounters counters_;

    std::uint32_t errors_ = 0;
    std::uint32_t eventMask_ = 0, pending_ = 0;
    std::uint64_t maskGen_ = 0;
    std::uint64_t rxAbort_ = 0;  // purge count: the ticket of a pending read
    std::uint64_t txGen_ = 0;    // writes started
    std::uint64_t txAborts_ = 0; // PURGE_TXABORTs: each ends a drain in progress
    // The write count a drain was last asked for and last finished for: one drain, and
    // one TX-empty, per batch of writes.
    std::uint64_t drainAsked_ = 0, drained_ = 0;
    std::condition_variable txSettled_; // the queue emptied, a drain finished, or the device went
    // Pending writes in the order they were started: bytes go out in that order. The
    // device owns them; a record shares the one it started.
    std::deque<std::shared_ptr<WriteOp>> txQueue_;
    std::thread pump_;
    // ASYNC_LOW_LATENCY as the adapter had it before we set it; put back at close.
    bool restoreLowLatency_ = false;
    // The line as it was found: a console or a port another program holds keeps its
    // settings after we close.
    LineTermios foundLine_;

    ModemWatch modem_;
    DrainWatch drain_;
};

} // namespace cport
