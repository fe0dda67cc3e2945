#pragma once
// The one narrow interface through which the port engine reaches a serial device.
// Every operation returns 0 on success or the Windows error code a user of the
// Windows tool would see (see WinError.h for how errno maps to it); none throws.
// Implementations: POSIX termios (PosixSerialDevice), Win32 (Win32SerialDevice) and a
// scriptable fake.
// Every call but WaitEvent may come from any thread, Open and Close included.
#include <cstdint>
#include <memory>
#include <string>

#include "device/DeviceRecords.h"

namespace cport {

// The device's own side of a pending write: it owns the bytes still to go and the
// outcome, and it lives as long as either the device's queue or the record needs it,
// so a record may be freed while its write is still going out.
struct PendingTransfer {
    virtual ~PendingTransfer() = default;
    bool done = false;
    int error = 0;
    std::uint32_t transferred = 0;
};

// One overlapped transfer as the caller keeps it. The port embeds one in each transfer
// record and treats it as opaque. Starts "signalled": awaiting a record on which nothing
// was started returns 0 bytes at once. The device touches it only inside the calls that
// are given it.
struct Overlapped {
    enum class State { Done, Pending };
    State state = State::Done;
    bool isRead = false;
    std::uint8_t* readData = nullptr; // caller's buffer of a pending read, filled by the await
    std::uint32_t requested = 0;
    std::uint32_t transferred = 0;
    int error = 0;                 // result once Done
    std::int64_t deadlineMs = 0;   // monotonic deadline of a pending read, 0 = none
    std::uint64_t abortTicket = 0; // device's purge count when a read started: a later purge aborts it
    std::uint64_t session = 0;     // the opening it was started on (0: none)
    std::shared_ptr<PendingTransfer> pending; // a pending write
};

// The outcome of a record whose device is gone (closed and released): a transfer still
// pending then was aborted (995).
int OutcomeAfterClose(const Overlapped& ov, std::uint32_t& transferred);

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens exclusively. `name` is the Windows device name "\\.\" + Port; the device
    // strips the prefix and maps the rest (absolute path as is, COM<n> to /dev/ttyS<n-1>,
    // anything else to /dev/<name>). Missing device: 2; busy or locked: 5; not a tty: 1.
    virtual int Open(const std::string& name) = 0;
    // Closes if open; safe to call twice. Pending transfers end with 995. Bytes already
    // taken from a device that hung up stay readable until then.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // After a failed Open: what a person can do about it (who holds the device, which group may open
    // it), or "" when there is nothing to add to the error code.
    virtual std::string OpenRefusal() const { return {}; }

    virtual int SetupQueues(std::uint32_t inputSize, std::uint32_t outputSize) = 0;
    // Applies the whole DCB or nothing; a setting the line cannot take gives an error (87 or 50).
    virtual int SetState(const Dcb& dcb) = 0;
    virtual int SetTimeouts(const CommTimeouts& timeouts) = 0;

    // Start a transfer: 0 when it finished at once (ov.transferred holds the count),
    // ERROR_IO_PENDING (997) when it goes on, or an error with nothing pending. A pending
    // write goes on by itself from the device's own copy of the bytes, after the writes
    // started before it; a pending read waits for its await.
    virtual int StartWrite(const void* data, std::uint32_t count, Overlapped& ov) = 0;
    virtual int StartRead(void* data, std::uint32_t count, Overlapped& ov) = 0;
    // Blocks until the transfer ends, bounded by the timeouts counted from its start: 0
    // with the count (a short count when it timed out), 995 when purged or closed, or
    // another error.
    virtual int AwaitTransfer(Overlapped& ov, std::uint32_t& transferred) = 0;

    // Waits until every byte handed to the device has left the line (FlushFileBuffers):
    // pending writes included, and a write ended by its timeout counts as ended. 0, or
    // ERROR_TIMEOUT when `timeoutMs` passed first, 995 when a PURGE_TXABORT came meanwhile, or the
    // device's error.
    virtual int DrainOutput(std::uint32_t timeoutMs) = 0;

    // PURGE_* flags: the abort flags end pending transfers, the clear flags empty queues.
    // Still succeeds after the device vanished, so that closing can always go through.
    virtual int Purge(std::uint32_t flags) = 0;
    // Reads and clears the CE_* error flags gathered since the last call; cbInQue is the input count.
    virtual int ClearError(std::uint32_t& errors, ComStat& stat) = 0;
    // MS_* bits of the modem lines.
    virtual int GetModemStatus(std::uint32_t& status) = 0;

    // EV_* mask the event thread waits for; 0 stops reporting.
    virtual int SetEventMask(std::uint32_t mask) = 0;
    // Event thread only. Blocks (never polls) until an event of the mask occurs (0, with
    // the occurred bits in `mask`), StopWait is called (995), or the device is gone (1167,
    // at once and on every later call). A mask change meanwhile ends it with 0 and an
    // empty mask, as on Windows.
    virtual int WaitEvent(std::uint32_t& mask) = 0;
    // Any thread: makes a blocked or later WaitEvent return 995 until ResetStop (or the
    // next Open).
    virtual void StopWait() = 0;
    virtual void ResetStop() = 0;
};

// The device of this platform (PosixSerialDevice on Linux).
std::unique_ptr<SerialDevice> CreatePosixSerialDevice();
// The device of the system the program runs on.
std::unique_ptr<SerialDevice> CreateSystemSerialDevice();

// The device's path for a port name: "\\.\" stripped; an absolute path as is, COM<n>
// (n >= 1) as /dev/ttyS<n-1>, else /dev/<name>.
std::string DevicePathFor(const std::string& name);

} // namespace cport
