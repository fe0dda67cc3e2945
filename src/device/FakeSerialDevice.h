#pragma once
// A scriptable serial device for tests. A FakeLine is the wire and the driver state: a
// test scripts received bytes, modem lines, errors, failures and loss on it, and reads
// back what the port configured and wrote. Every FakeSerialDevice made by its factory
// drives that one line; the line opens exclusively, like a real device.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/SerialDevice.h"

namespace cport {

class FakeLine : public std::enable_shared_from_this<FakeLine> {
public:
    // A factory for TCustomComPort::SetDeviceFactory; the devices keep the line alive.
    std::function<std::unique_ptr<SerialDevice>()> Factory();

    // --- Script (any thread).
    // The operation (Open, SetupQueues, SetState, SetTimeouts, StartWrite, StartRead,
    // AwaitTransfer, DrainOutput, Purge, ClearError, GetModemStatus, SetEventMask) fails with `code`
    // from now on; 0 lets it succeed again.
    void Fail(const std::string& operation, int code);
    // Bytes arrive: queued for reading, EV_RXCHAR (EV_RXFLAG when the DCB's EvtChar is
    // among them).
    void Receive(const std::string& bytes);
    // New MS_* levels: EV_CTS, EV_DSR, EV_RLSD for lines that changed, EV_RING when ring rises.
    void SetModemStatus(std::uint32_t status);
    // CE_* flags gathered for ClearError, with EV_ERR.
    void RaiseErrors(std::uint32_t errors);
    // Raises raw EV_* bits (unknown ones too); bits outside the mask are dropped.
    void RaiseEvents(std::uint32_t events);
    // The device goes away: waits end with 1167 and every operation fails with it.
    void Disappear();
    // Writes stay pending until awaited (the start then reports ERROR_IO_PENDING).
    void SetPendingWrites(bool on);

    // --- Record (any thread).
    // One line per device call, for example "Open \\.\COM1", "SetupQueues 1024 1024",
    // "SetState", "SetTimeouts", "SetEventMask 0x5fd", "Purge 3", "Close".
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // How many of Calls start with `prefix`.
    int CallCount(const std::string& prefix) const;
    Dcb LastDcb() const;
    CommTimeouts LastTimeouts() const;
    std::string Written() const;
    std::string Queued() const;
    bool IsOpen() const;
    std::uint32_t EventMask() const;
    // Number of WaitEvent calls so far, and whether one is blocked right now.
    int WaitCount() const;
    bool Waiting() const;

    // Blocks until a WaitEvent is blocked with nothing to report (the thread handled the
    // last wake-up). Serves the main-thread queue meanwhile when called on the main thread.
    bool AwaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    friend class FakeSerialDevice;
    int Failure(const std::string& operation) const; // mutex held
    void Log(std::string call);                      // mutex held
    void Raise(std::uint32_t events);                // mutex held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> failures_;
    std::vector<std::string> calls_;
    bool open_ = false;
    bool gone_ = false;
    bool stop_ = false;
    bool pendingWrites_ = false;
    bool waiting_ = false;
    int waitCount_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t pendingEvents_ = 0;
    std::uint32_t errors_ = 0;
    std::uint32_t modem_ = 0;
    std::string input_;
    std::string written_;
    Dcb dcb_;
    CommTimeouts timeouts_;
};

class FakeSerialDevice : public SerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    ~FakeSerialDevice() override;

    int Open(const std::string& name) override;
    void Close() override;
    bool IsOpen() const override { return opened_; }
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
    std::shared_ptr<FakeLine> line_;
    bool opened_ = false;
};

} // namespace cport
