// The serial device on Windows: a COM port opened for overlapped I/O. Windows itself keeps
// the queues, the timeouts and the events that the Linux device emulates, so each call is
// mostly its Win32 counterpart. Transfers read into and write from the device's own
// buffers, so that a record may go away while the system still works on its transfer.
// Thread use: WaitEvent on the event thread, everything else on any thread; one mutex guards
// the state, no call holds it while it blocks, and Close waits until nobody uses the handle.
//
// The engine's names of the communications constants come first; windows.h, included after
// them, makes macros of the same names with the same values, so that below this point they
// are written unqualified.
#include "device/SerialDevice.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <vector>

#include "device/DeviceTrace.h"
#include "platform/Win32Text.h"

namespace cport {

namespace {

static_assert(sizeof(DCB) == sizeof(Dcb) && sizeof(COMMTIMEOUTS) == sizeof(CommTimeouts));

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A transfer the system works on: its OVERLAPPED, its event and its bytes live here.
struct Win32Transfer final : PendingTransfer {
    OVERLAPPED o{};
    std::vector<std::uint8_t> bytes;
    bool isRead = false;
    Win32Transfer() { o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Win32Transfer() override {
        if (o.hEvent) ::CloseHandle(o.hEvent);
    }
    Win32Transfer(const Win32Transfer&) = delete;
    Win32Transfer& operator=(const Win32Transfer&) = delete;
};

// "\\.\COM12" and "COM12" alike reach the device namespace; a name given with the prefix
// already (the port's own property may hold one) keeps just one.
std::wstring DeviceNameFor(const std::string& name) {
    std::string rest = name;
    const std::string prefix = "\\\\.\\";
    while (rest.rfind(prefix, 0) == 0)
        rest = rest.substr(prefix.size());
    return WideFromUtf8(prefix + rest);
}

// The name of a port's mutex: one for "com3" and "COM3", no "\\" (a namespace's separator).
std::wstring HoldName(const std::string& port) {
    std::wstring name = WideFromUtf8(port);
    for (wchar_t& c : name)
        c = c == L'\\' ? L'_' : wchar_t(std::towupper(c));
    return L"Local\\mac-writer-port-" + name;
}

// The errors with which Windows answers on a port whose adapter was pulled out.
bool MeansGone(DWORD error) {
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_ACCESS_DENIED;
}

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice() {
        stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        waitEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Win32SerialDevice() override {
        Close();
        ::CloseHandle(stopEvent_);
        ::CloseHandle(waitEvent_);
    }

    int Open(const std::string& name) override {
        std::lock_guard<std::mutex> life(lifeMu_);
        std::unique_lock<std::mutex> lock(mu_);
        if (handle_ != INVALID_HANDLE_VALUE) return ERROR_ACCESS_DENIED;
        if (!stopEvent_ || !waitEvent_) return ERROR_GEN_FAILURE;
        refusal_.clear();
        const std::wstring device = DeviceNameFor(name);
        const std::string port = Utf8FromWide(device).substr(4);
        const std::string inUse = port + " is in use by another program.";
        // Windows opens a port for one handle at a time; Wine does not, so the programs of
        // this system also hold a named mutex per port, which goes with the process. It is
        // taken first: a port another of them holds is not touched at all.
        HANDLE hold = ::CreateMutexW(nullptr, FALSE, HoldName(port).c_str());
        if (!hold || ::GetLastError() == ERROR_ALREADY_EXISTS) {
            if (hold) ::CloseHandle(hold);
            refusal_ = inUse;
            return ERROR_ACCESS_DENIED;
        }
        HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
        const DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        TraceDeviceCall("CreateFileW", h == INVALID_HANDLE_VALUE ? -1 : 0, 0, "\"%s\" = error %lu",
                        Utf8FromWide(device).c_str(), err);
        if (h == INVALID_HANDLE_VALUE) {
            ::CloseHandle(hold);
            switch (err) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                // Windows does not say which program holds a port.
                refusal_ = inUse;
                return ERROR_ACCESS_DENIED;
            default: return int(err);
            }
        }
        // Only a serial device has a line state.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(h, &dcb)) {
            ::CloseHandle(h);
            ::CloseHandle(hold);
            return ERROR_INVALID_FUNCTION;
        }
        hold_ = hold;
        handle_ = h;
        gone_ = false;
        ++session_;
        stop_ = false;
        ::ResetEvent(stopEvent_);
        return 0;
    }

    void Close() override {
        std::lock_guard<std::mutex> life(lifeMu_);
        std::unique_lock<std::mutex> lock(mu_);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        closing_ = true;
        // Every transfer and the event wait end now; the system lets go of the transfers'
        // buffers before the handle goes.
        ::CancelIoEx(handle_, nullptr);
        ::SetEvent(stopEvent_);
        idle_.wait(lock, [this] { return users_ == 0; });
        if (!stop_) ::ResetEvent(stopEvent_);
        for (auto& t : live_)
            Finish(*t, true);
        live_.clear();
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        ::CloseHandle(hold_);
        hold_ = nullptr;
        waitOut_ = false;
        closing_ = false;
    }

    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(mu_);
        return handle_ != INVALID_HANDLE_VALUE && !closing_;
    }

    std::string OpenRefusal() const override {
        std::lock_guard<std::mutex> lock(mu_);
        return refusal_;
    }

    int SetupQueues(std::uint32_t inputSize, std::uint32_t outputSize) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        return ::SetupComm(handle_, inputSize, outputSize) ? 0 : ErrorLocked(::GetLastError());
    }

    int SetState(const Dcb& state) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        DCB dcb;
        std::memcpy(&dcb, &state, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        return ::SetCommState(handle_, &dcb) ? 0 : ErrorLocked(::GetLastError());
    }

    int SetTimeouts(const CommTimeouts& timeouts) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        COMMTIMEOUTS t;
        std::memcpy(&t, &timeouts, sizeof t);
        return ::SetCommTimeouts(handle_, &t) ? 0 : ErrorLocked(::GetLastError());
    }

    int StartWrite(const void* data, std::uint32_t count, Overlapped& ov) override {
        auto t = std::make_shared<Win32Transfer>();
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        t->bytes.assign(bytes, bytes + count);
        return Start(t, ov, false, count);
    }

    int StartRead(void* data, std::uint32_t count, Overlapped& ov) override {
        auto t = std::make_shared<Win32Transfer>();
        t->bytes.resize(count);
        ov.readData = static_cast<std::uint8_t*>(data);
        return Start(t, ov, true, count);
    }

    int AwaitTransfer(Overlapped& ov, std::uint32_t& transferred) override {
        std::unique_lock<std::mutex> lock(mu_);
        if (ov.state == Overlapped::State::Done) {
            transferred = ov.transferred;
            return ov.error;
        }
        auto t = std::static_pointer_cast<Win32Transfer>(ov.pending);
        if (!t || ov.session != session_ || handle_ == INVALID_HANDLE_VALUE) {
            const int r = OutcomeAfterClose(ov, transferred);
            if (t && t->done) CopyOut(ov, *t);
            SettleLocked(ov, r, transferred);
            return r;
        }
        if (!t->done) {
            ++users_;
            lock.unlock();
            ::WaitForSingleObject(t->o.hEvent, INFINITE);
            lock.lock();
            if (--users_ == 0) idle_.notify_all();
            Finish(*t, false);
        }
        transferred = t->transferred;
        CopyOut(ov, *t);
        SettleLocked(ov, t->error, transferred);
        Forget(t);
        return t->error;
    }

    int DrainOutput(std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        std::vector<std::shared_ptr<Win32Transfer>> writes;
        for (auto& t : live_)
            if (!t->isRead && !t->done) writes.push_back(t);
        const std::int64_t deadline = NowMs() + timeoutMs;
        ++users_;
        lock.unlock();
        int result = 0;
        for (auto& t : writes) {
            const std::int64_t left = std::max<std::int64_t>(0, deadline - NowMs());
            if (::WaitForSingleObject(t->o.hEvent, DWORD(left)) != WAIT_OBJECT_0) {
                result = ERROR_TIMEOUT;
                break;
            }
        }
        // Windows ends a serial write once its last byte went to the UART, so the ended writes
        // are the drained output. FlushFileBuffers would wait the same way but without a time
        // limit, and a line held by flow control would then hold Close as well.
        lock.lock();
        if (--users_ == 0) idle_.notify_all();
        for (auto& t : writes) {
            Finish(*t, false);
            if (result == 0 && t->done && t->error == ERROR_OPERATION_ABORTED)
                result = ERROR_OPERATION_ABORTED;
        }
        return result;
    }

    int Purge(std::uint32_t flags) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (handle_ == INVALID_HANDLE_VALUE || gone_) return 0;
        // Windows ends the pending transfers itself; Wine's purge only empties the queues.
        for (auto& t : live_)
            if (!t->done && (flags & (t->isRead ? PURGE_RXABORT : PURGE_TXABORT)))
                ::CancelIoEx(handle_, &t->o);
        if (!::PurgeComm(handle_, flags)) {
            const DWORD err = ::GetLastError();
            if (MeansGone(err)) {
                gone_ = true;
                return 0;
            }
            return int(err);
        }
        return 0;
    }

    int ClearError(std::uint32_t& errors, ComStat& stat) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        DWORD e = 0;
        COMSTAT s{};
        if (!::ClearCommError(handle_, &e, &s)) return ErrorLocked(::GetLastError());
        errors = e;
        stat.cbInQue = s.cbInQue;
        stat.cbOutQue = s.cbOutQue;
        return 0;
    }

    int GetModemStatus(std::uint32_t& status) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        DWORD s = 0;
        if (!::GetCommModemStatus(handle_, &s)) return ErrorLocked(::GetLastError());
        status = s;
        return 0;
    }

    int SetEventMask(std::uint32_t mask) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        return ::SetCommMask(handle_, mask) ? 0 : ErrorLocked(::GetLastError());
    }

    // The wait's OVERLAPPED and answer live in the device, not on the stack: a stop or a
    // close returns without awaiting the cancelled wait (Wine does not always end one), and
    // a wait still out when the next call comes is waited on again rather than started anew.
    int WaitEvent(std::uint32_t& mask) override {
        std::unique_lock<std::mutex> lock(mu_);
        if (stop_ || closing_) return ERROR_OPERATION_ABORTED;
        if (handle_ == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        for (;;) {
            if (!waitOut_) {
                waitOv_ = OVERLAPPED{};
                waitOv_.hEvent = waitEvent_;
                waitEvents_ = 0;
                ::ResetEvent(waitEvent_);
                if (::WaitCommEvent(handle_, &waitEvents_, &waitOv_)) {
                    mask = waitEvents_;
                    return 0;
                }
                const DWORD err = ::GetLastError();
                if (err != ERROR_IO_PENDING) return ErrorLocked(err);
                waitOut_ = true;
            }
            ++users_;
            lock.unlock();
            HANDLE both[2] = {waitEvent_, stopEvent_};
            const DWORD which = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
            lock.lock();
            if (--users_ == 0) idle_.notify_all();
            if (which != WAIT_OBJECT_0) {
                if (handle_ != INVALID_HANDLE_VALUE && !closing_) ::CancelIoEx(handle_, &waitOv_);
                return ERROR_OPERATION_ABORTED;
            }
            DWORD ignored = 0;
            const BOOL ok =
                handle_ != INVALID_HANDLE_VALUE && ::GetOverlappedResult(handle_, &waitOv_, &ignored, FALSE);
            const DWORD err = ok ? 0 : ::GetLastError();
            waitOut_ = false;
            if (stop_ || closing_ || handle_ == INVALID_HANDLE_VALUE) return ERROR_OPERATION_ABORTED;
            // The end of a wait cancelled by an earlier stop: a new one is started.
            if (!ok && err == ERROR_OPERATION_ABORTED) continue;
            if (!ok) return ErrorLocked(err);
            mask = waitEvents_; // 0 after a change of the mask, as Windows answers
            return 0;
        }
    }

    void StopWait() override {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        ::SetEvent(stopEvent_);
    }

    void ResetStop() override {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = false;
        ::ResetEvent(stopEvent_);
    }

private:
    int UsableLocked() const {
        if (handle_ == INVALID_HANDLE_VALUE || closing_) return ERROR_INVALID_HANDLE;
        return gone_ ? ERROR_DEVICE_NOT_CONNECTED : 0;
    }

    // A Windows error of an open port: the ones of a pulled adapter mark it gone.
    int ErrorLocked(DWORD error) {
        if (MeansGone(error)) {
            gone_ = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        return int(error);
    }

    int Start(const std::shared_ptr<Win32Transfer>& t, Overlapped& ov, bool read, std::uint32_t count) {
        std::lock_guard<std::mutex> lock(mu_);
        if (int r = UsableLocked()) return r;
        if (!t->o.hEvent) return ERROR_GEN_FAILURE;
        Reap();
        t->isRead = read;
        ov.isRead = read;
        ov.requested = count;
        ov.transferred = 0;
        ov.error = 0;
        ov.session = session_;
        DWORD n = 0;
        const BOOL ok = read ? ::ReadFile(handle_, t->bytes.data(), count, &n, &t->o)
                             : ::WriteFile(handle_, t->bytes.data(), count, &n, &t->o);
        const DWORD err = ok ? 0 : ::GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            ov.state = Overlapped::State::Pending;
            ov.pending = t;
            live_.push_back(t);
            return ERROR_IO_PENDING;
        }
        if (!ok && !ShortCount(err)) return ErrorLocked(err);
        // Done at once. The overlapped call may still signal its event: taken as done here.
        ::GetOverlappedResult(handle_, &t->o, &n, TRUE);
        ov.state = Overlapped::State::Done;
        ov.transferred = n;
        if (read) std::memcpy(ov.readData, t->bytes.data(), n);
        ov.pending.reset();
        return 0;
    }

    // A read or write that ran into its timeout: Windows gives the bytes it moved with
    // success, Wine gives ERROR_TIMEOUT (1460) or ERROR_SEM_TIMEOUT for the same.
    static bool ShortCount(DWORD error) { return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT; }

    // Takes the system's outcome of a transfer; with `wait`, for one cancelled already.
    void Finish(Win32Transfer& t, bool wait) {
        if (t.done) return;
        DWORD n = 0;
        const BOOL ok = ::GetOverlappedResult(handle_, &t.o, &n, wait ? TRUE : FALSE);
        const DWORD err = ok ? 0 : ::GetLastError();
        if (!ok && err == ERROR_IO_INCOMPLETE) return;
        t.done = true;
        t.transferred = n;
        t.error = ok || ShortCount(err) ? 0 : (err == ERROR_OPERATION_ABORTED ? int(err) : ErrorLocked(err));
    }

    // Forgets the transfers the system has finished and nobody awaits.
    void Reap() {
        for (auto& t : live_)
            if (HasOverlappedIoCompleted(&t->o)) Finish(*t, false);
        live_.erase(std::remove_if(live_.begin(), live_.end(),
                                   [](const auto& t) { return t->done && t.use_count() == 1; }),
                    live_.end());
    }

    void Forget(const std::shared_ptr<Win32Transfer>& t) {
        live_.erase(std::remove(live_.begin(), live_.end(), t), live_.end());
    }

    static void CopyOut(Overlapped& ov, const Win32Transfer& t) {
        if (t.isRead && ov.readData && t.transferred) std::memcpy(ov.readData, t.bytes.data(), t.transferred);
    }

    static void SettleLocked(Overlapped& ov, int error, std::uint32_t transferred) {
        ov.state = Overlapped::State::Done;
        ov.error = error;
        ov.transferred = transferred;
        ov.pending.reset();
    }

    std::mutex lifeMu_; // Open and Close follow one another whole
    mutable std::mutex mu_;
    std::condition_variable idle_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE hold_ = nullptr; // the port's named mutex while open
    HANDLE stopEvent_ = nullptr;
    HANDLE waitEvent_ = nullptr;
    bool closing_ = false;
    bool gone_ = false;
    bool stop_ = false;
    int users_ = 0; // calls blocked outside the mutex that use the handle
    OVERLAPPED waitOv_{};
    DWORD waitEvents_ = 0;
    bool waitOut_ = false; // a WaitCommEvent not yet seen ended
    std::uint64_t session_ = 0;
    std::vector<std::shared_ptr<Win32Transfer>> live_;
    std::string refusal_;
};

} // namespace

std::unique_ptr<SerialDevice> CreateSystemSerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}

// On Windows a port's path is its name in the device namespace: "\\.\COM3".
std::string DevicePathFor(const std::string& name) {
    return Utf8FromWide(DeviceNameFor(name));
}

} // namespace cport
