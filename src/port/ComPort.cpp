/*
 * Opens, configures and closes a serial device, moves bytes through it and turns its events into
 * calls of the attached links and the On... handlers. Setters store a value and send the matching
 * record to the device when CanApply allows it. OpenNow starts the event thread if events are
 * wanted, and RunEventRoutines hands each event to its Process routine. An open, close or rename
 * asked for inside a handler or another such operation waits in requests_ until ApplyRequests can
 * carry it out. self_ and session_ tell work queued on the main thread whether its port still
 * exists and is still in the same session.
 */
#include "port/ComPort.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "platform/MessageWindow.h"
#include "port/ComThread.h"

namespace cport {

namespace {

// BuildDcb uses the TBaudRate value as the index, so the order must follow that enumeration: index
// 7 gives 9600. brCustom takes customBaudRate_ instead of an entry.
constexpr std::array<std::uint32_t, 16> kBaudRates{0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                                   14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

// The local static is made at the first call, so it is ready even for a port used during static
// initialisation. The reference lets SetDefaultDeviceFactory swap it in place.
SerialDeviceFactory& DefaultFactory() {
    static SerialDeviceFactory factory = [] { return CreateSystemSerialDevice(); };
    return factory;
}

// Moves an enumerator's number to its place in the DCB flags: value 2 at shift 4 gives 0x20.
// Nothing is masked, so the value must fit the width of its field.
template <typename T> std::uint32_t Field(T value, int shift) {
    return static_cast<std::uint32_t>(value) << shift;
}

} // namespace

// ---------------------------------------------------------------- life

TCustomComPort::TCustomComPort(TComponent* owner)
    : TComponent(owner), self_(std::make_shared<TCustomComPort*>(this)) {
    // The settings objects apply their changes through this pointer, so it must be set before one
    // of their setters is used.
    buffer_.port_ = this;
    parity_.port_ = this;
    timeouts_.port_ = this;
    flowControl_.port_ = this;
}

TCustomComPort::~TCustomComPort() {
    // Together with the cleared queue this keeps a waiting request from opening the port again
    // while it is taken down, as ApplyRequests returns at once from now on.
    destroying_ = true;
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        requests_.clear();
    }
    try {
        CloseDevice();
    } catch (...) {
        // An exception that left the destructor would end the program.
        HandleException();
    }
    // A close that failed half-way still must not leave the thread or the device behind.
    thread_.reset();
    window_.reset();
    if (device_) device_->Close();
    device_.reset();
    // Calls still queued by ScheduleRequests or LaterInSession can no longer lock their weak
    // pointer and do nothing.
    self_.reset();
    // Clients detach their links in their removal notice, so the list must still exist.
    SendRemovalNotices();
}

// Returns the factory that was in force, so that a caller can put it back later; an empty one
// restores the system's device.
SerialDeviceFactory TCustomComPort::SetDefaultDeviceFactory(SerialDeviceFactory factory) {
    if (!factory) factory = [] { return CreateSystemSerialDevice(); };
    std::swap(DefaultFactory(), factory);
    return factory;
}

// An empty factory makes the port use the default one again. An open port keeps its present
// device; the change counts from the next AcquireDeviceHandle.
SerialDeviceFactory TCustomComPort::SetDeviceFactory(SerialDeviceFactory factory) {
    std::swap(factory_, factory);
    return factory;
}

// ---------------------------------------------------------------- properties

template <typename T> void TCustomComPort::ChangeLine(T& field, T value) {
    // Setting the same value again costs no call to the device.
    if (field == value) return;
    field = value;
    ApplyLineSettings();
}

void TCustomComPort::SetConnected(bool value) {
    // Here the value is only a wish: Loaded acts on it once loading is over, so the port does not
    // open with half of its properties read.
    if (Loading() || Designing()) {
        connected_ = value;
        return;
    }
    if (value)
        OpenDevice();
    else
        CloseDevice();
}

void TCustomComPort::SetBaudRate(TBaudRate value) {
    ChangeLine(baudRate_, value);
}
void TCustomComPort::SetCustomBaudRate(int value) {
    ChangeLine(customBaudRate_, value);
}
void TCustomComPort::SetStopBits(TStopBits value) {
    ChangeLine(stopBits_, value);
}
void TCustomComPort::SetDataBits(TDataBits value) {
    ChangeLine(dataBits_, value);
}
void TCustomComPort::SetDiscardNull(bool value) {
    ChangeLine(discardNull_, value);
}
void TCustomComPort::SetEventChar(char value) {
    ChangeLine(eventChar_, value);
}

void TCustomComPort::SetPort(const std::string& value) {
    // Inside a handler or a running open or close the name is only queued, and ApplyRequests sets
    // it later.
    if (DeferRequest({true, false, value})) return;
    ApplyRequests(); // what waits was asked first
    SetPortNow(value);
}

void TCustomComPort::SetPortNow(const std::string& value) {
    if (value == port_) return;
    port_ = value;
    if (!IsOpen()) return;
    // An open port moves to the new name by a close and an open within one Operation, so requests
    // made by handlers on the way wait until both are done. If the open fails, the port stays
    // closed under the new name.
    Operation([this] {
        CloseNow();
        OpenNow();
    });
}

void TCustomComPort::SetSyncMethod(TSyncMethod value) {
    if (value == syncMethod_) return;
    // OpenNow decides by this value whether a message window is made, so it must not change during
    // a session.
    if (IsOpen()) throw EComPort(CError_ConnChangeProp);
    syncMethod_ = value;
}

void TCustomComPort::SetBuffer(const TComBuffer& value) {
    buffer_.Assign(value);
    ApplyQueueSizes();
}

void TCustomComPort::SetParity(const TComParity& value) {
    parity_.Assign(value);
    ApplyLineSettings();
}

void TCustomComPort::SetTimeouts(const TComTimeouts& value) {
    timeouts_.Assign(value);
    ApplyTimeoutSettings();
}

void TCustomComPort::SetFlowControl(const TComFlowControl& value) {
    flowControl_.Assign(value);
    ApplyLineSettings();
}

void TCustomComPort::BeginChanges() {
    ++changeCount_;
}

void TCustomComPort::EndChanges() {
    // An EndChanges without its BeginChanges is ignored, which keeps the count from going
    // negative.
    if (changeCount_ <= 0) return;
    // Calls may nest, and the outermost one applies the settings: after two BeginChanges the first
    // EndChanges leaves 1 and the second reaches 0.
    if (--changeCount_ == 0) ApplyAllSettings();
}

// ---------------------------------------------------------------- device records

Dcb TCustomComPort::BuildDcb() const {
    Dcb d;
    d.DCBlength = sizeof(Dcb);
    d.BaudRate = baudRate_ == brCustom ? static_cast<std::uint32_t>(customBaudRate_) : kBaudRates[baudRate_];
    // The replacement character needs parity checking as well; with Check off both the flag and
    // ErrorChar stay clear.
    const bool errorChar = parity_.Check() && parity_.Replace();
    // Windows knows only binary transfers and requires this flag.
    std::uint32_t f = dcb::fBinary;
    if (parity_.Check()) f |= dcb::fParity;
    if (flowControl_.OutCTSFlow()) f |= dcb::fOutxCtsFlow;
    if (flowControl_.OutDSRFlow()) f |= dcb::fOutxDsrFlow;
    // The enumerations are declared in the order of the device's DTR_/RTS_CONTROL values.
    f |= Field(flowControl_.ControlDTR(), dcb::fDtrControlShift);
    if (flowControl_.DSRSensitivity()) f |= dcb::fDsrSensitivity;
    if (flowControl_.TxContinueOnXoff()) f |= dcb::fTXContinueOnXoff;
    if (flowControl_.XonXoffOut()) f |= dcb::fOutX;
    if (flowControl_.XonXoffIn()) f |= dcb::fInX;
    if (errorChar) f |= dcb::fErrorChar;
    if (discardNull_) f |= dcb::fNull;
    f |= Field(flowControl_.ControlRTS(), dcb::fRtsControlShift);
    d.Flags = f;
    // Both limits are a quarter of the input queue. With 1024 bytes they are 256: the sender is
    // stopped when fewer than 256 bytes are free and let go on when fewer than 256 are waiting.
    // The fields have 16 bits, which holds for input sizes up to 262143.
    d.XonLim = static_cast<std::uint16_t>(buffer_.InputSize() / 4);
    d.XoffLim = d.XonLim;
    // The enumeration counts from five data bits, so the value 3 gives a ByteSize of 8.
    d.ByteSize = static_cast<std::uint8_t>(5 + dataBits_);
    // Parity and stop bits go over as plain numbers, so their enumerators must keep the values of
    // the device record.
    d.Parity = static_cast<std::uint8_t>(parity_.Bits());
    d.StopBits = static_cast<std::uint8_t>(stopBits_);
    d.XonChar = flowControl_.XonChar();
    d.XoffChar = flowControl_.XoffChar();
    d.ErrorChar = errorChar ? parity_.ReplaceChar() : 0;
    d.EvtChar = eventChar_;
    return d;
}

CommTimeouts TCustomComPort::BuildCommTimeouts() const {
    CommTimeouts t;
    // A negative value wraps on purpose of the cast's rules: -1 becomes 0xFFFFFFFF, which with
    // both read totals at 0 makes a read return at once with what is queued.
    t.ReadIntervalTimeout = static_cast<std::uint32_t>(timeouts_.ReadInterval());
    t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(timeouts_.ReadTotalMultiplier());
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(timeouts_.ReadTotalConstant());
    t.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(timeouts_.WriteTotalMultiplier());
    t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(timeouts_.WriteTotalConstant());
    return t;
}

// The first step that fails throws and leaves the later ones undone; OpenNow answers that by
// closing the device again.
void TCustomComPort::ApplyAllSettings() {
    ApplyQueueSizes();
    ApplyLineSettings();
    ApplyTimeoutSettings();
}

void TCustomComPort::ApplyQueueSizes() {
    // While CanApply says no, the value just stays in its field; OpenNow and the outermost
    // EndChanges send it on through ApplyAllSettings.
    if (!CanApply()) return;
    const int error = device_->SetupQueues(static_cast<std::uint32_t>(buffer_.InputSize()),
                                           static_cast<std::uint32_t>(buffer_.OutputSize()));
    if (error) throw EComPort(CError_SetupComFailed, error);
}

void TCustomComPort::ApplyLineSettings() {
    if (!CanApply()) return;
    const int error = device_->SetState(BuildDcb());
    if (error) throw EComPort(CError_SetStateFailed, error);
}

void TCustomComPort::ApplyTimeoutSettings() {
    if (!CanApply()) return;
    const int error = device_->SetTimeouts(BuildCommTimeouts());
    if (error) throw EComPort(CError_TimeoutsFailed, error);
}

// ---------------------------------------------------------------- open and close

void TCustomComPort::AcquireDeviceHandle() {
    SerialDeviceFactory& factory = factory_ ? factory_ : DefaultFactory();
    // The local pointer owns the device until Open has succeeded, so a refused open destroys it
    // and leaves device_ as it was.
    std::unique_ptr<SerialDevice> device = factory();
    if (!device) throw EComPort(CError_OpenFailed, ERROR_GEN_FAILURE);
    // COM10 becomes \\.\COM10, the form Windows needs for port numbers above 9.
    const int error = device->Open("\\\\.\\" + port_);
    if (error) throw EComPort(CError_OpenFailed, error, device->OpenRefusal());
    device_ = std::move(device);
}

void TCustomComPort::ReleaseDeviceHandle() {
    if (!device_) return;
    device_->Close();
    device_.reset();
}

void TCustomComPort::OpenDevice() {
    if (Designing()) return;
    if (DeferRequest({false, true, {}})) return;
    // Requests that wait were asked first and may open or close the port, so connected_ is looked
    // at only after them.
    ApplyRequests();
    if (connected_) return;
    Operation([this] { OpenNow(); });
}

void TCustomComPort::OpenNow() {
    // Nothing has been acquired yet: a handler that throws stops the open with nothing to undo,
    // and settings it changes reach the device through ApplyAllSettings below.
    ProcessBeforeOpen();
    AcquireDeviceHandle();
    connected_ = true;
    try {
        ApplyAllSettings();
    } catch (...) {
        // A device that refuses its settings is closed again, so the port does not stay half open.
        ReleaseDeviceHandle();
        connected_ = false;
        throw;
    }
    // The new number marks work that LaterInSession queued in an earlier session as outdated.
    ++session_;
    // With no events to watch, the port runs without a thread and without a window.
    if (events_.Empty()) {
        threadCreated_ = false;
    } else {
        // The window is made before the thread and, in CloseNow, destroyed after it, so it is
        // there for the thread's whole life.
        if (syncMethod_ == smWindowSync)
            window_ = std::make_unique<TMessageWindow>(
                [this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
                    PortWindowProc(message, wParam, lParam);
                });
        thread_ = std::make_unique<TComThread>(this);
        threadCreated_ = true;
    }
    // The port counts as open by now, and an exception from one of these routines does not close
    // it.
    ProcessAfterOpen();
}

void TCustomComPort::CloseDevice() {
    if (Designing()) return;
    if (DeferRequest({false, false, {}})) return;
    ApplyRequests();
    if (!connected_) return;
    Operation([this] { CloseNow(); });
}

void TCustomComPort::CloseNow() {
    // From here on no event routine runs, also not for a hand-over that the thread
    // completes while we wait for it to end.
    closing_ = true;
    // Clears the flag when a step below throws, so a port whose close failed does not turn its
    // events away for good.
    struct Reopen {
        std::atomic<bool>& flag;
        ~Reopen() { flag = false; }
    } reopen{closing_};
    // The device is still open here, so OnBeforeClose can use it for a last transfer.
    ProcessBeforeClose();
    try {
        CancelTransfers();
    } catch (const EComPort& e) {
        // A device that is gone cannot cancel anything, and must still be closable.
        if (!connectionLost_ && e.WinErrorCode() != ERROR_DEVICE_NOT_CONNECTED) throw;
    }
    if (threadCreated_) {
        // The thread must end first, while the window and the device are still there for it.
        thread_.reset();
        threadCreated_ = false;
        window_.reset();
    }
    ReleaseDeviceHandle();
    connected_ = false;
    // Cleared before the last routines run, so OnAfterClose finds the port in its ordinary closed
    // state.
    closing_ = false;
    ProcessAfterClose();
}

void TCustomComPort::Loaded() {
    TComponent::Loaded();
    if (connected_ && !Designing()) {
        // So far the flag is only the wish stored by SetConnected; left set, it would make
        // OpenDevice take the port for open and return.
        connected_ = false;
        try {
            OpenDevice();
        } catch (...) {
            // A port that cannot be opened is reported here and does not break off the loading.
            HandleException();
        }
    }
}

// Raises busy_ around the body, so that DeferRequest queues what is asked for meanwhile. On
// success and on failure alike busy_ goes down before ApplyRequests, which would otherwise return
// without doing anything. Operations may nest, and the outermost one serves the queue.
template <typename F> void TCustomComPort::Operation(F&& body) {
    ++busy_;
    try {
        body();
    } catch (...) {
        --busy_;
        ApplyRequests();
        throw;
    }
    --busy_;
    ApplyRequests();
}

bool TCustomComPort::DeferRequest(Request request) {
    // Closing from a handler would wait for the event thread, which waits for this very
    // handler; an open or close under way waits for the event thread and serves queued
    // work meanwhile, which must not open or close the port from inside it.
    const bool handOver = InHandOver();
    // False tells the caller to act at once; true means that the request is stored and the caller
    // must return.
    if (!handOver && busy_ == 0) return false;
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        requests_.push_back(std::move(request));
    }
    // On the main thread the end of the running operation serves the queue; another thread needs a
    // call queued over there.
    if (!IsMainThread()) ScheduleRequests(); // smNone: a hand-over on the event thread
    return true;
}

void TCustomComPort::ScheduleRequests() {
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        if (requests_.empty()) return;
    }
    // The weak pointer does not keep the port alive; it only shows whether the port still exists
    // when the call runs.
    std::weak_ptr<TCustomComPort*> weak = self_;
    QueueOnMainThread([weak] {
        if (auto self = weak.lock()) (*self)->ApplyRequests();
    });
}

void TCustomComPort::ApplyRequests() {
    // applying_ keeps a handler called from the loop below from starting a second loop. While an
    // operation or a hand-over is running, the requests stay queued for a later call.
    if (applying_ || busy_ > 0 || destroying_ || InHandOver()) return;
    applying_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{applying_};
    // Requests that handlers add while a batch is carried out land in the emptied requests_ and
    // are taken in the next round. The mutex is held just for the swap, as the steps below run
    // handlers that may queue requests themselves.
    for (;;) {
        std::vector<Request> batch;
        {
            std::lock_guard<std::mutex> lock(requestsMutex_);
            batch.swap(requests_);
        }
        if (batch.empty()) return;
        const Request* connect = nullptr;
        const Request* port = nullptr;
        // Later requests replace earlier ones of their kind: open, port COM3, close, port COM4
        // leaves the close and COM4. An open port is then closed and just gets the new name. The
        // pointers lead into batch, which lives until the end of the round.
        for (const Request& r : batch)
            (r.isPort ? port : connect) = &r;
        // Only the outcome counts: a close asked last is not preceded by an open elsewhere.
        if (connect && !connect->connect && connected_) Guarded([&] { Operation([this] { CloseNow(); }); });
        // The name comes before an open, so the port opens under the new name right away. Without
        // a connect request SetPortNow itself moves an open port.
        if (port) Guarded([&] { SetPortNow(port->port); });
        if (connect && connect->connect && !connected_) Guarded([&] { Operation([this] { OpenNow(); }); });
    }
}

// Each thread has its own copy, null at first, by which InHandOver tells this port's event thread
// from other threads.
thread_local const TCustomComPort* TCustomComPort::eventThreadOf_ = nullptr;

// handOver_ is consulted on the main thread only. Another thread counts as being in a hand-over
// whenever it is the event thread of this port.
bool TCustomComPort::InHandOver() const {
    if (IsMainThread()) return handOver_ > 0;
    return eventThreadOf_ == this;
}

// Runs the action on the main thread, provided the port still exists, is open and was not reopened
// since. Work queued in session 4 is dropped once the port is in session 5, so late news of an old
// connection cannot touch the new one.
void TCustomComPort::LaterInSession(std::function<void(TCustomComPort&)> action) {
    std::weak_ptr<TCustomComPort*> weak = self_;
    const unsigned long session = session_;
    QueueOnMainThread([weak, session, action = std::move(action)] {
        auto self = weak.lock();
        if (!self) return;
        TCustomComPort* port = *self;
        if (!port->connected_ || port->session_ != session) return;
        Guarded([&] { action(*port); });
    });
}

void TCustomComPort::ReportConnectionLost() {
    // The close is queued instead of done here because it waits for the event thread, which could
    // be the caller.
    LaterInSession([](TCustomComPort& port) {
        // Tells CloseNow to go on although the transfers cannot be cancelled. Reset clears it
        // again even if the close throws.
        port.connectionLost_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{port.connectionLost_};
        port.CloseDevice();
    });
}

// ---------------------------------------------------------------- links

void TCustomComPort::AttachLink(TComLink* link) {
    // A second entry for the same link would deliver each broadcast to it twice, and DetachLink
    // would remove just one of them.
    if (!link || std::find(links_.begin(), links_.end(), link) != links_.end())
        throw EComPort(CError_RegFailed);
    links_.push_back(link);
    // Worked out when links come and go, so ProcessRxChar can decide before reading without
    // searching the list. A callback set after attaching is therefore missed.
    hasRxDataLink_ =
        std::any_of(links_.begin(), links_.end(), [](TComLink* l) { return bool(l->OnLinkRxData); });
}

void TCustomComPort::DetachLink(TComLink* link) {
    auto at = std::find(links_.begin(), links_.end(), link);
    if (!link || at == links_.end()) throw EComPort(CError_RegFailed);
    links_.erase(at);
    hasRxDataLink_ =
        std::any_of(links_.begin(), links_.end(), [](TComLink* l) { return bool(l->OnLinkRxData); });
}

void TCustomComPort::BroadcastSignal(LinkSignal kind, bool onOff) {
    // Links attached by a callback wait for the next broadcast, and the second bound covers links
    // detached by one: if the first of 3 callbacks detaches two links, the loop ends at i = 1. The
    // other broadcasts do the same.
    const size_t count = links_.size();
    for (size_t i = 0; i < count && i < links_.size(); ++i) {
        TComLink* link = links_[i];
        TComSignalEvent* callback = nullptr;
        switch (kind) {
        case LinkSignal::Connection: callback = &link->OnLinkConnection; break;
        case LinkSignal::CTS: callback = &link->OnLinkCTS; break;
        case LinkSignal::DSR: callback = &link->OnLinkDSR; break;
        case LinkSignal::RLSD: callback = &link->OnLinkRLSD; break;
        case LinkSignal::RxActivity: callback = &link->OnLinkRxActivity; break;
        case LinkSignal::TxActivity: callback = &link->OnLinkTxActivity; break;
        }
        if (*callback) (*callback)(this, onOff);
    }
}

void TCustomComPort::BroadcastEvent(LinkEvent kind) {
    const size_t count = links_.size();
    for (size_t i = 0; i < count && i < links_.size(); ++i) {
        TComLink* link = links_[i];
        TNotifyEvent* callback = nullptr;
        switch (kind) {
        case LinkEvent::Ring: callback = &link->OnLinkRing; break;
        case LinkEvent::TxEmpty: callback = &link->OnLinkTxEmpty; break;
        case LinkEvent::RxFlag: callback = &link->OnLinkRxFlag; break;
        }
        if (*callback) (*callback)(this);
    }
}

void TCustomComPort::BroadcastTxData(const char* buffer, int count) {
    const size_t links = links_.size();
    for (size_t i = 0; i < links && i < links_.size(); ++i)
        if (links_[i]->OnLinkTxData) links_[i]->OnLinkTxData(this, buffer, count);
}

// ---------------------------------------------------------------- transfers

int TCustomComPort::SendBufferAsync(const void* buffer, int count, TransferRecord* record) {
    if (!record) throw EComPort(CError_InvalidAsync);
    // Set before anything can fail, because AwaitTransfer chooses its error and its follow-up by
    // the kind.
    record->kind = WriteKind;
    record->copy.reset();
    record->copySize = 0;
    if (count < 0) throw EComPort(CError_WriteFailed, ERROR_INVALID_PARAMETER);
    if (count > 0) {
        // This copy is for the links: AwaitTransfer hands it to OnLinkTxData after the write has
        // ended. An empty write has no copy and is not reported to them.
        record->copy = std::make_unique<char[]>(static_cast<size_t>(count));
        std::memcpy(record->copy.get(), buffer, static_cast<size_t>(count));
    }
    record->copySize = static_cast<std::uint32_t>(count);
    const int error = device_
                          ? device_->StartWrite(buffer, static_cast<std::uint32_t>(count), record->overlapped)
                          : ERROR_INVALID_HANDLE;
    // ERROR_IO_PENDING is no failure; the write goes on in the background.
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
        // Nothing went out, so a later await must not report these bytes as sent.
        record->copy.reset();
        record->copySize = 0;
        throw EComPort(CError_WriteFailed, error);
    }
    BroadcastSignal(LinkSignal::TxActivity, true);
    // A pending write has no count yet and returns 0; AwaitTransfer gives the final one.
    return error == ERROR_SUCCESS ? static_cast<int>(record->overlapped.transferred) : 0;
}

int TCustomComPort::SendTextAsync(const std::string& text, TransferRecord* record) {
    // An empty text starts no write and signals no activity, but a null record is refused as for
    // other texts.
    if (text.empty()) {
        if (!record) throw EComPort(CError_InvalidAsync);
        return 0;
    }
    return SendBufferAsync(text.data(), static_cast<int>(text.size()), record);
}

namespace {
// Gives the record back however SendText or ReceiveBuffer ends, also when starting or awaiting the
// transfer throws.
struct TransferHolder {
    TransferRecord* record = nullptr;
    TransferHolder() { CreateTransfer(record); }
    ~TransferHolder() { ReleaseTransfer(record); }
};
} // namespace

int TCustomComPort::SendText(const std::string& text) {
    TransferHolder holder;
    SendTextAsync(text, holder.record);
    return AwaitTransfer(holder.record);
}

int TCustomComPort::ReceiveBufferAsync(void* buffer, int count, TransferRecord* record) {
    if (!record) throw EComPort(CError_InvalidAsync);
    record->kind = ReadKind;
    // A copy left by an earlier write on this record belongs to that write, not to this read.
    record->copy.reset();
    record->copySize = 0;
    if (count < 0) throw EComPort(CError_ReadFailed, ERROR_INVALID_PARAMETER);
    // A pending read goes on filling the buffer after this method has returned, so the buffer must
    // stay alive until the transfer has been awaited or cancelled.
    const int error = device_
                          ? device_->StartRead(buffer, static_cast<std::uint32_t>(count), record->overlapped)
                          : ERROR_INVALID_HANDLE;
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) throw EComPort(CError_ReadFailed, error);
    return error == ERROR_SUCCESS ? static_cast<int>(record->overlapped.transferred) : 0;
}

int TCustomComPort::ReceiveBuffer(void* buffer, int count) {
    TransferHolder holder;
    ReceiveBufferAsync(buffer, count, holder.record);
    return AwaitTransfer(holder.record);
}

int TCustomComPort::AwaitTransfer(TransferRecord* record) {
    if (!record) throw EComPort(CError_InvalidAsync);
    std::uint32_t transferred = 0;
    int error;
    if (device_) {
        error = device_->AwaitTransfer(record->overlapped, transferred);
    } else {
        // Closing ended every transfer; what is left is the record's own result.
        error = OutcomeAfterClose(record->overlapped, transferred);
    }
    // The record's kind decides whether the same device error is reported as a failed read or a
    // failed write.
    if (error) throw EComPort(record->kind == ReadKind ? CError_ReadFailed : CError_WriteFailed, error);
    if (record->kind == ReadKind) {
        // A device that hung up has nothing more to come once its last bytes are read;
        // they must still reach whoever reads them.
        std::uint32_t flags = 0;
        ComStat stat;
        const int queryError = device_ ? device_->ClearError(flags, stat) : ERROR_INVALID_HANDLE;
        if (queryError && queryError != ERROR_DEVICE_NOT_CONNECTED)
            throw EComPort(CError_ClearComFailed, queryError);
        // Ends the activity that ProcessRxChar announced, once the queue is empty. With bytes left
        // it stays on, and a device that is gone counts as empty.
        if (queryError || stat.cbInQue == 0) BroadcastSignal(LinkSignal::RxActivity, false);
    } else if (record->copy) {
        BroadcastTxData(record->copy.get(), static_cast<int>(record->copySize));
    }
    return static_cast<int>(transferred);
}

void TCustomComPort::CancelTransfers() {
    // The abort flags end pending transfers but leave the bytes in the driver's queues; ClearInput
    // is what empties the input queue.
    const int error = device_ ? device_->Purge(PURGE_TXABORT | PURGE_RXABORT) : ERROR_INVALID_HANDLE;
    if (error) throw EComPort(CError_PurgeFailed, error);
}

void TCustomComPort::ClearInput() {
    // A closed port has no input to clear, so this is no error here, unlike in CancelTransfers.
    if (!device_) return;
    if (const int error = device_->Purge(PURGE_RXCLEAR)) throw EComPort(CError_PurgeFailed, error);
}

bool TCustomComPort::DrainOutput(int timeoutMs) {
    // A negative timeout counts as 0; cast as it is, -1 would become a wait of about 49 days.
    const int error =
        device_ ? device_->DrainOutput(std::uint32_t(std::max(timeoutMs, 0))) : ERROR_INVALID_HANDLE;
    // Running out of time is an answer for the caller, not an error.
    if (error == ERROR_TIMEOUT) return false;
    if (error) throw EComPort(CError_WriteFailed, error);
    return true;
}

int TCustomComPort::QueuedInputCount() {
    std::uint32_t errors = 0;
    ComStat stat;
    const int error = device_ ? device_->ClearError(errors, stat) : ERROR_INVALID_HANDLE;
    if (error) throw EComPort(CError_ClearComFailed, error);
    return static_cast<int>(stat.cbInQue);
}

TComSignals TCustomComPort::LineSignals() {
    std::uint32_t status = 0;
    const int error = device_ ? device_->GetModemStatus(status) : ERROR_INVALID_HANDLE;
    if (error) throw EComPort(CError_ModemStatFailed, error);
    TComSignals signals;
    if (status & MS_CTS_ON) signals.Include(csCTS);
    if (status & MS_DSR_ON) signals.Include(csDSR);
    if (status & MS_RING_ON) signals.Include(csRing);
    if (status & MS_RLSD_ON) signals.Include(csRLSD);
    return signals;
}

TComErrors TCustomComPort::FetchLineErrors() {
    std::uint32_t flags = 0;
    ComStat stat;
    const int error = device_ ? device_->ClearError(flags, stat) : ERROR_INVALID_HANDLE;
    if (error) throw EComPort(CError_ClearComFailed, error);
    TComErrors errors;
    if (flags & CE_FRAME) errors.Include(ceFrame);
    // A parity error is passed on only while parity checking is switched on.
    if ((flags & CE_RXPARITY) && parity_.Check()) errors.Include(ceRxParity);
    if (flags & CE_OVERRUN) errors.Include(ceOverrun);
    if (flags & CE_RXOVER) errors.Include(ceRxOver);
    if (flags & CE_TXFULL) errors.Include(ceTxFull);
    if (flags & CE_BREAK) errors.Include(ceBreak);
    if (flags & CE_IOE) errors.Include(ceIO);
    if (flags & CE_MODE) errors.Include(ceMode);
    return errors;
}

// ---------------------------------------------------------------- hooks

void TCustomComPort::FireAfterClose() {
    // An unset handler is skipped, here and in the hooks below, so the Process routines can call
    // them without a test.
    if (OnAfterClose) OnAfterClose(this);
}
void TCustomComPort::FireAfterOpen() {
    if (OnAfterOpen) OnAfterOpen(this);
}
void TCustomComPort::FireBeforeClose() {
    if (OnBeforeClose) OnBeforeClose(this);
}
void TCustomComPort::FireBeforeOpen() {
    if (OnBeforeOpen) OnBeforeOpen(this);
}
void TCustomComPort::FireRxChar(int count) {
    if (OnRxChar) OnRxChar(this, count);
}
void TCustomComPort::FireRxBuf(const char* buffer, int count) {
    if (OnRxBuf) OnRxBuf(this, buffer, count);
}
void TCustomComPort::FireTxEmpty() {
    if (OnTxEmpty) OnTxEmpty(this);
}
void TCustomComPort::FireBreak() {
    if (OnBreak) OnBreak(this);
}
void TCustomComPort::FireRing() {
    if (OnRing) OnRing(this);
}
void TCustomComPort::FireRxFlag() {
    if (OnRxFlag) OnRxFlag(this);
}
void TCustomComPort::FireCTSChange(bool onOff) {
    if (OnCTSChange) OnCTSChange(this, onOff);
}
void TCustomComPort::FireDSRChange(bool onOff) {
    if (OnDSRChange) OnDSRChange(this, onOff);
}
void TCustomComPort::FireError(TComErrors errors) {
    if (OnError) OnError(this, errors);
}
void TCustomComPort::FireRLSDChange(bool onOff) {
    if (OnRLSDChange) OnRLSDChange(this, onOff);
}
void TCustomComPort::FireRx80Full() {
    if (OnRx80Full) OnRx80Full(this);
}

// ---------------------------------------------------------------- event routines

void TCustomComPort::ProcessRxChar() {
    int count = QueuedInputCount();
    if (count > 0) BroadcastSignal(LinkSignal::RxActivity, true);
    // With reportRxCount_ set and no link that takes data, the bytes stay in the driver's queue
    // and OnRxChar gets their number, for its handler to read them. In the other cases they are
    // read here.
    if (count > 0 && !(reportRxCount_ && !hasRxDataLink_)) {
        // One block per wake-up, shared by every link, freed however delivery ends.
        std::unique_ptr<char[]> block;
        int length = 0;
        // Called at most once, when the first taker is found. OnRxBuf gets the block before the
        // links do.
        auto read = [&] {
            block = std::make_unique<char[]>(static_cast<size_t>(count));
            // Only the bytes actually read are handed on, never the rest of the block.
            length = ReceiveBuffer(block.get(), count);
            FireRxBuf(block.get(), length);
        };
        const size_t links = links_.size();
        for (size_t i = 0; i < links && i < links_.size(); ++i) {
            TComLink* link = links_[i];
            if (!link->OnLinkRxData) continue;
            if (!block) read();
            link->OnLinkRxData(this, block.get(), length);
        }
        // No link took the data and no count is wanted, so the block is read for OnRxBuf alone.
        if (!block && !reportRxCount_) read();
        // Bytes already read are gone from the queue, so OnRxChar must not announce them: of 20
        // bytes read here it hears nothing.
        if (block) count = 0;
    }
    if (count > 0) FireRxChar(count);
}

void TCustomComPort::ProcessTxEmpty() {
    // Ends the activity that SendBufferAsync announced.
    BroadcastSignal(LinkSignal::TxActivity, false);
    BroadcastEvent(LinkEvent::TxEmpty);
    FireTxEmpty();
}

void TCustomComPort::ProcessBreak() {
    FireBreak();
}

void TCustomComPort::ProcessRing() {
    BroadcastEvent(LinkEvent::Ring);
    FireRing();
}

void TCustomComPort::ProcessCTSChange() {
    // The event says only that the line changed, so its level is asked from the device now; after
    // two quick changes both calls may report the same level. DSR and RLSD work alike.
    const bool on = LineSignals().Has(csCTS);
    BroadcastSignal(LinkSignal::CTS, on);
    FireCTSChange(on);
}

void TCustomComPort::ProcessDSRChange() {
    const bool on = LineSignals().Has(csDSR);
    BroadcastSignal(LinkSignal::DSR, on);
    FireDSRChange(on);
}

void TCustomComPort::ProcessRLSDChange() {
    const bool on = LineSignals().Has(csRLSD);
    BroadcastSignal(LinkSignal::RLSD, on);
    FireRLSDChange(on);
}

void TCustomComPort::ProcessRxFlag() {
    BroadcastEvent(LinkEvent::RxFlag);
    FireRxFlag();
}

void TCustomComPort::ProcessError() {
    const TComErrors errors = FetchLineErrors();
    // The set can be empty, for instance after a parity error with checking off; then no handler
    // is called.
    if (!errors.Empty()) FireError(errors);
}

void TCustomComPort::ProcessRx80Full() {
    FireRx80Full();
}

void TCustomComPort::RunEventRoutines(TComEvents events) {
    // A set keeps no order of arrival, so the fixed dispatch order decides. A routine that throws
    // leaves the events after it undelivered.
    for (TComEvent event : kEventDispatchOrder) {
        if (!events.Has(event)) continue;
        switch (event) {
        case evError: ProcessError(); break;
        case evRxChar: ProcessRxChar(); break;
        case evTxEmpty: ProcessTxEmpty(); break;
        case evBreak: ProcessBreak(); break;
        case evRing: ProcessRing(); break;
        case evCTS: ProcessCTSChange(); break;
        case evDSR: ProcessDSRChange(); break;
        case evRxFlag: ProcessRxFlag(); break;
        case evRLSD: ProcessRLSDChange(); break;
        case evRx80Full: ProcessRx80Full(); break;
        }
    }
}

void TCustomComPort::PortWindowProc(unsigned message, std::uintptr_t wParam, std::intptr_t) {
    if (message != PortEventMessage) return;
    // Replying now lets the sending thread go on instead of waiting until the handlers have
    // finished.
    if (TMessageWindow::InSendMessage()) TMessageWindow::ReplyMessage();
    // Tested after the reply, so the sender is released even when the event is turned away.
    if (!AcceptsEvents()) return;
    for (TComEvent event : kEventDispatchOrder) {
        // The message carries the mask of one event; a mask that combines several matches none of
        // them and is ignored.
        if (EventsToMask({event}) != wParam) continue;
        Guarded([&] { RunEventRoutines({event}); });
        return;
    }
}

// ---------------------------------------------------------------- open and close routines

void TCustomComPort::ProcessBeforeOpen() {
    FireBeforeOpen();
}

void TCustomComPort::ProcessAfterOpen() {
    BroadcastSignal(LinkSignal::Connection, true);
    FireAfterOpen();
    // The line levels come last, so links and OnAfterOpen know of the connection before they hear
    // of its signals.
    AnnounceLineSignals(true);
}

void TCustomComPort::ProcessBeforeClose() {
    AnnounceLineSignals(false);
    FireBeforeClose();
}

void TCustomComPort::ProcessAfterClose() {
    BroadcastSignal(LinkSignal::Connection, false);
    FireAfterClose();
}

void TCustomComPort::AnnounceLineSignals(bool opening) {
    // On opening, the three routines read the present levels from the device and report them as if
    // they had just changed.
    if (opening) {
        ProcessCTSChange();
        ProcessDSRChange();
        ProcessRLSDChange();
        return;
    }
    // On closing, the signals are reported as off without asking the device, which may be gone
    // already. The links hear of all three before the first handler runs.
    BroadcastSignal(LinkSignal::CTS, false);
    BroadcastSignal(LinkSignal::DSR, false);
    BroadcastSignal(LinkSignal::RLSD, false);
    FireCTSChange(false);
    FireDSRChange(false);
    FireRLSDChange(false);
}

} // namespace cport
