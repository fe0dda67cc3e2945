/*
 * Simulates a serial port in memory: the test works on a FakeLine from one side while the port's
 * code drives a FakeSerialDevice from the other. Both meet in the line's fields under its one
 * mutex, so script calls and device calls may come from different threads. Device operations ask
 * Failure for a scripted error before they take effect. Events gather in pendingEvents_, and the
 * condition variable wakes WaitEvent when events, loss or a stop arrive.
 */
#include "device/FakeSerialDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/MainThread.h"

namespace cport {

// ---------------------------------------------------------------- line

std::function<std::unique_ptr<SerialDevice>()> FakeLine::Factory() {
    // shared_from_this needs the line to be owned by a shared_ptr already, so a FakeLine on the
    // stack can't make a factory.
    std::shared_ptr<FakeLine> self = shared_from_this();
    return [self]() -> std::unique_ptr<SerialDevice> { return std::make_unique<FakeSerialDevice>(self); };
}

int FakeLine::Failure(const std::string& operation) const {
    // Loss outranks scripted failures, and gone_ is never reset: a line that has disappeared stays
    // that way, even for a new Open.
    if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
    auto at = failures_.find(operation);
    return at == failures_.end() ? 0 : at->second;
}

void FakeLine::Log(std::string call) {
    calls_.push_back(std::move(call));
}

void FakeLine::Raise(std::uint32_t events) {
    // Events outside the mask are dropped here and not stored, so widening the mask later doesn't
    // bring them back.
    pendingEvents_ |= events & mask_;
    changed_.notify_all();
}

void FakeLine::Fail(const std::string& operation, int code) {
    std::lock_guard lock(mutex_);
    if (code)
        failures_[operation] = code;
    else
        failures_.erase(operation);
}

void FakeLine::Receive(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (bytes.empty()) return;
    input_ += bytes;
    std::uint32_t events = EV_RXCHAR;
    // The DCB starts with EvtChar 0, so before the first SetState a zero byte among the data
    // raises EV_RXFLAG.
    if (bytes.find(dcb_.EvtChar) != std::string::npos) events |= EV_RXFLAG;
    Raise(events);
}

void FakeLine::SetModemStatus(std::uint32_t status) {
    std::lock_guard lock(mutex_);
    // XOR leaves the lines that differ: going from 0x10 to 0x30 gives 0x20, so only EV_DSR is
    // raised. Setting the same levels again raises nothing.
    const std::uint32_t changed = status ^ modem_;
    std::uint32_t events = 0;
    if (changed & MS_CTS_ON) events |= EV_CTS;
    if (changed & MS_DSR_ON) events |= EV_DSR;
    if (changed & MS_RLSD_ON) events |= EV_RLSD;
    if ((changed & MS_RING_ON) && (status & MS_RING_ON)) events |= EV_RING;
    modem_ = status;
    Raise(events);
}

void FakeLine::RaiseErrors(std::uint32_t errors) {
    std::lock_guard lock(mutex_);
    errors_ |= errors;
    Raise(EV_ERR);
}

void FakeLine::RaiseEvents(std::uint32_t events) {
    std::lock_guard lock(mutex_);
    Raise(events);
}

void FakeLine::Disappear() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

void FakeLine::SetPendingWrites(bool on) {
    std::lock_guard lock(mutex_);
    pendingWrites_ = on;
}

std::vector<std::string> FakeLine::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeLine::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int FakeLine::CallCount(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
        // A plain prefix match: "Purge 1" also counts "Purge 10".
        return c.compare(0, prefix.size(), prefix) == 0;
    }));
}

Dcb FakeLine::LastDcb() const {
    std::lock_guard lock(mutex_);
    return dcb_;
}

CommTimeouts FakeLine::LastTimeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

std::string FakeLine::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::string FakeLine::Queued() const {
    std::lock_guard lock(mutex_);
    return input_;
}

bool FakeLine::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::uint32_t FakeLine::EventMask() const {
    std::lock_guard lock(mutex_);
    return mask_;
}

int FakeLine::WaitCount() const {
    std::lock_guard lock(mutex_);
    return waitCount_;
}

bool FakeLine::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool FakeLine::AwaitIdle(std::chrono::milliseconds timeout) {
    return ServeUntil(
        [this] {
            std::lock_guard lock(mutex_);
            // waiting_ alone isn't enough: after an event is raised it stays true until the
            // waiting thread gets the mutex back, and the pending bits show that this wake-up is
            // still to come. The mutex is taken inside the test only, so device calls can go on
            // between tests.
            return waiting_ && (pendingEvents_ & mask_) == 0;
        },
        timeout);
}

// ---------------------------------------------------------------- device

namespace {
struct HeldWrite : PendingTransfer {
    std::string bytes;
};
} // namespace

FakeSerialDevice::~FakeSerialDevice() {
    Close();
}

int FakeSerialDevice::Open(const std::string& name) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("Open " + name);
    if (int e = l.Failure("Open")) return e;
    // A refused device keeps opened_ false, so its destructor doesn't close the line under the
    // device that holds it.
    if (l.open_) return ERROR_ACCESS_DENIED;
    l.open_ = true;
    // Opening resets the stop, the mask and the events. Queued input, gathered errors, modem
    // levels and the last DCB carry over from before.
    l.stop_ = false;
    l.mask_ = 0;
    l.pendingEvents_ = 0;
    opened_ = true;
    return 0;
}

void FakeSerialDevice::Close() {
    // Only the device that opened the line gets past this, and a second Close logs nothing.
    if (!opened_) return;
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("Close");
    opened_ = false;
    l.open_ = false;
    // A WaitEvent still blocked on the line wakes and returns ERROR_OPERATION_ABORTED.
    l.stop_ = true;
    l.changed_.notify_all();
}

int FakeSerialDevice::SetupQueues(std::uint32_t inputSize, std::uint32_t outputSize) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("SetupQueues " + std::to_string(inputSize) + " " + std::to_string(outputSize));
    return l.Failure("SetupQueues");
}

int FakeSerialDevice::SetState(const Dcb& dcb) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("SetState");
    // The call is logged even when it fails, but LastDcb then keeps the previous settings.
    if (int e = l.Failure("SetState")) return e;
    l.dcb_ = dcb;
    return 0;
}

int FakeSerialDevice::SetTimeouts(const CommTimeouts& timeouts) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("SetTimeouts");
    if (int e = l.Failure("SetTimeouts")) return e;
    l.timeouts_ = timeouts;
    return 0;
}

int FakeSerialDevice::StartWrite(const void* data, std::uint32_t count, Overlapped& ov) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("StartWrite " + std::to_string(count));
    if (int e = l.Failure("StartWrite")) return e;
    // Clears what an earlier transfer left in a reused record.
    ov = Overlapped{};
    ov.requested = count;
    if (l.pendingWrites_) {
        // Held by the line, from its own copy, until awaited.
        auto held = std::make_shared<HeldWrite>();
        held->bytes.assign(static_cast<const char*>(data), count);
        ov.pending = std::move(held);
        ov.state = Overlapped::State::Pending;
        return ERROR_IO_PENDING;
    }
    l.written_.append(static_cast<const char*>(data), count);
    ov.transferred = count;
    return 0;
}

int FakeSerialDevice::StartRead(void* data, std::uint32_t count, Overlapped& ov) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("StartRead " + std::to_string(count));
    if (int e = l.Failure("StartRead")) return e;
    ov = Overlapped{};
    ov.isRead = true;
    // A read finishes at once with what is there: asking for 10 with 3 queued transfers 3, and an
    // empty queue gives 0 with success.
    const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(l.input_.size()));
    std::memcpy(data, l.input_.data(), n);
    l.input_.erase(0, n);
    ov.requested = count;
    ov.transferred = n;
    return 0;
}

int FakeSerialDevice::AwaitTransfer(Overlapped& ov, std::uint32_t& transferred) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    if (int e = l.Failure("AwaitTransfer")) {
        // The failed transfer counts as finished, so awaiting it again won't send the held bytes,
        // and they never reach Written.
        ov.state = Overlapped::State::Done;
        ov.error = e;
        return e;
    }
    if (ov.state == Overlapped::State::Pending) {
        // A held write goes out when it is awaited.
        if (ov.pending) l.written_.append(static_cast<HeldWrite&>(*ov.pending).bytes);
        ov.pending.reset();
        ov.transferred = ov.requested;
        ov.state = Overlapped::State::Done;
    }
    // A transfer that completed in its start call comes straight here and gives its stored count.
    transferred = ov.transferred;
    return ov.error;
}

int FakeSerialDevice::DrainOutput(std::uint32_t) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.Log("DrainOutput");
    // The fake's line takes no time: what was written is out.
    return l.Failure("DrainOutput");
}

int FakeSerialDevice::Purge(std::uint32_t flags) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    char text[32];
    std::snprintf(text, sizeof text, "Purge %u", flags);
    l.Log(text);
    if (int e = l.Failure("Purge")) return e;
    // The other purge flags are only logged; held writes stay as they are.
    if (flags & PURGE_RXCLEAR) l.input_.clear();
    return 0;
}

int FakeSerialDevice::ClearError(std::uint32_t& errors, ComStat& stat) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    if (int e = l.Failure("ClearError")) return e;
    errors = l.errors_;
    // Errors are handed out once: a second call reports 0 unless more were raised.
    l.errors_ = 0;
    stat.cbInQue = static_cast<std::uint32_t>(l.input_.size());
    stat.cbOutQue = 0;
    return 0;
}

int FakeSerialDevice::GetModemStatus(std::uint32_t& status) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    if (int e = l.Failure("GetModemStatus")) return e;
    status = l.modem_;
    return 0;
}

int FakeSerialDevice::SetEventMask(std::uint32_t mask) {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    char text[40];
    std::snprintf(text, sizeof text, "SetEventMask 0x%x", mask);
    l.Log(text);
    if (int e = l.Failure("SetEventMask")) return e;
    l.mask_ = mask;
    // Events already gathered but no longer wanted are forgotten. A blocked wait isn't woken by
    // the new mask.
    l.pendingEvents_ &= mask;
    return 0;
}

int FakeSerialDevice::WaitEvent(std::uint32_t& mask) {
    FakeLine& l = *line_;
    std::unique_lock lock(l.mutex_);
    ++l.waitCount_;
    l.waiting_ = true;
    NotifyMainThread();
    // The condition is tested under the mutex before sleeping, so an event raised between two
    // waits is still seen.
    l.changed_.wait(lock, [&] { return l.stop_ || l.gone_ || (l.pendingEvents_ & l.mask_) != 0; });
    l.waiting_ = false;
    // Stop comes before loss, and loss before events. stop_ stays set, so later waits return at
    // once until ResetStop or a new Open; events pending at a stop are kept for the next wait.
    if (l.stop_) return ERROR_OPERATION_ABORTED;
    if (l.gone_) return ERROR_DEVICE_NOT_CONNECTED;
    mask = l.pendingEvents_ & l.mask_;
    l.pendingEvents_ = 0;
    return 0;
}

void FakeSerialDevice::StopWait() {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.stop_ = true;
    l.changed_.notify_all();
}

void FakeSerialDevice::ResetStop() {
    FakeLine& l = *line_;
    std::lock_guard lock(l.mutex_);
    l.stop_ = false;
}

} // namespace cport
