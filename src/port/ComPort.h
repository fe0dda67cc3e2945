#pragma once
// The serial port component: line settings, four owned settings objects, the device
// while open, the links of its clients, transfers, and the event thread that turns
// device events into hooks and published events. Owned and used by one thread (the
// UI thread); with smNone the event routines run on the event thread instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "device/SerialDevice.h"
#include "platform/Component.h"
#include "platform/Thread.h"
#include "port/ComBuffer.h"
#include "port/ComFlowControl.h"
#include "port/ComLink.h"
#include "port/ComParity.h"
#include "port/ComTimeouts.h"
#include "port/ComTypes.h"
#include "port/SettingsStore.h"
#include "port/Transfer.h"

namespace cport {

class TComThread;
class TMessageWindow;
class TIniFile;

using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

// The message the event thread sends to the port's message window under smWindowSync;
// wParam is the EV_ bit of one event.
inline constexpr unsigned PortEventMessage = 0x0400 + 1;

class TCustomComPort : public TComponent {
public:
    explicit TCustomComPort(TComponent* owner = nullptr);
    ~TCustomComPort() override;

    // Where devices come from. The process-wide default creates the POSIX device; a port's
    // own factory (tests inject a fake) wins over it. Setting an empty one restores the
    // default. Both return the previous factory.
    static SerialDeviceFactory SetDefaultDeviceFactory(SerialDeviceFactory factory);
    SerialDeviceFactory SetDeviceFactory(SerialDeviceFactory factory);

    // --- Properties. Setters do nothing for an unchanged value.
    bool Connected() const { return connected_; }
    // True while the port closes because its device went away (unplugged, hung up), so that a close
    // handler can tell that from a close someone asked for.
    bool ConnectionLost() const { return connectionLost_; }
    // While open: the rate the line runs at as the device read it back; 0 when it cannot tell.
    std::uint32_t LineRate() const { return device_ ? device_->LineRate() : 0; }
    // Requests for Connected and Port made while an open or close is under way, or from
    // a handler the event thread waits for, are applied once it is over, in the order
    // they were made (the last of each kind wins); a failure there goes to the error
    // display. Every other setter applies at once.
    void SetConnected(bool value);
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate value);
    int CustomBaudRate() const { return customBaudRate_; }
    void SetCustomBaudRate(int value);
    const std::string& Port() const { return port_; }
    // While open the port is closed and opened again on the new device.
    void SetPort(const std::string& value);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits value);
    TDataBits DataBits() const { return dataBits_; }
    void SetDataBits(TDataBits value);
    bool DiscardNull() const { return discardNull_; }
    void SetDiscardNull(bool value);
    char EventChar() const { return eventChar_; }
    void SetEventChar(char value);
    // Takes effect at the next open.
    TComEvents Events() const { return events_; }
    void SetEvents(TComEvents value) { events_ = value; }
    TSyncMethod SyncMethod() const { return syncMethod_; }
    // Refused with EComPort code 14 while open.
    void SetSyncMethod(TSyncMethod value);
    TStoredSettings StoredSettings() const { return storedSettings_; }
    void SetStoredSettings(TStoredSettings value) { storedSettings_ = value; }
    bool ReportRxCount() const { return reportRxCount_; }
    void SetReportRxCount(bool value) { reportRxCount_ = value; }
    TThreadPriority EventPriority() const { return eventPriority_; }
    void SetEventPriority(TThreadPriority value) { eventPriority_ = value; }

    // The owned settings objects; changing one of their values applies it. The setters
    // copy the given object's values in and apply (even when nothing changed).
    TComBuffer& Buffer() { return buffer_; }
    const TComBuffer& Buffer() const { return buffer_; }
    void SetBuffer(const TComBuffer& value);
    TComParity& Parity() { return parity_; }
    const TComParity& Parity() const { return parity_; }
    void SetParity(const TComParity& value);
    TComTimeouts& Timeouts() { return timeouts_; }
    const TComTimeouts& Timeouts() const { return timeouts_; }
    void SetTimeouts(const TComTimeouts& value);
    TComFlowControl& FlowControl() { return flowControl_; }
    const TComFlowControl& FlowControl() const { return flowControl_; }
    void SetFlowControl(const TComFlowControl& value);

    // --- Published events, raised through the Fire hooks.
    TRxCharEvent OnRxChar;
    TRxBufEvent OnRxBuf;
    TNotifyEvent OnTxEmpty;
    TNotifyEvent OnBreak;
    TNotifyEvent OnRing;
    TComSignalEvent OnCTSChange;
    TComSignalEvent OnDSRChange;
    TComSignalEvent OnRLSDChange;
    TComErrorEvent OnError;
    TNotifyEvent OnRxFlag;
    TNotifyEvent OnAfterOpen;
    TNotifyEvent OnAfterClose;
    TNotifyEvent OnBeforeOpen;
    TNotifyEvent OnBeforeClose;
    TNotifyEvent OnRx80Full;

    // A nesting batch: the apply operations do nothing inside it, the outermost
    // EndChanges applies everything once. An unmatched EndChanges does nothing.
    void BeginChanges();
    void EndChanges();

    // What Connected := true / false do. Both do nothing when already there or designing,
    // and are deferred as SetConnected is.
    void OpenDevice();
    void CloseDevice();
    void Loaded() override;

    // The records handed to the device, built from the settings.
    Dcb BuildDcb() const;
    CommTimeouts BuildCommTimeouts() const;

    // Push settings to the device; each does nothing unless open, outside a batch, and
    // neither loading nor designing. Failures raise EComPort 9, 7 or 8.
    virtual void ApplyAllSettings();
    virtual void ApplyQueueSizes();
    virtual void ApplyLineSettings();
    virtual void ApplyTimeoutSettings();

    // --- Links. Attaching a registered link or detaching an unknown one raises code 18.
    void AttachLink(TComLink* link);
    void DetachLink(TComLink* link);
    bool HasRxDataLink() const { return hasRxDataLink_; }
    const std::vector<TComLink*>& LinkList() const { return links_; }

    // --- Transfers; meant for an open port (closed: the start fails with code 2 or 3).
    // The async forms return what completed at once (0 when pending); the caller's bytes
    // must stay untouched until the transfer is awaited. No record: code 4.
    int SendBufferAsync(const void* buffer, int count, TransferRecord* record);
    int SendTextAsync(const std::string& text, TransferRecord* record);
    int SendText(const std::string& text);
    int ReceiveBufferAsync(void* buffer, int count, TransferRecord* record);
    int ReceiveBuffer(void* buffer, int count);
    int AwaitTransfer(TransferRecord* record);
    void CancelTransfers();
    // Waits until everything sent so far has left the line, so that a close (which purges)
    // cuts nothing off: true once it has, false when `timeoutMs` passed first. A failing
    // device raises code 2.
    bool DrainOutput(int timeoutMs);
    // The open device, kept alive for a thread that awaits a transfer on it while the port
    // may close (a closed device ends the transfer with 995); none while closed.
    std::shared_ptr<SerialDevice> SharedDevice() const { return device_; }
    int QueuedInputCount();
    TComSignals LineSignals();
    TComErrors FetchLineErrors();

    // Whether the event thread and the message window of smWindowSync exist now.
    bool HasEventThread() const { return thread_ != nullptr; }
    bool HasMessageWindow() const { return window_ != nullptr; }

    // --- Settings persistence (ComPortPersistence.cpp): the groups of StoredSettings in
    // the registry key <location>\<Name> or the section <Name> of the INI file <location>.
    // Failures raise "Failed to store settings" / "Failed to load settings". Restoring
    // sets every value inside one change batch, which is closed whatever happens.
    void SaveSettings(SettingsStore store, const std::string& location);
    void RestoreSettings(SettingsStore store, const std::string& location);
    // The modal setup dialog; OK applies its six values in one batch. Defined with the
    // dialog, in the Qt library (setup/RunSetupDialog.cpp).
    void RunSetupDialog();

protected:
    virtual void WriteSettingsToRegistry(TRegistry& registry);
    virtual void WriteSettingsToIniFile(TIniFile& ini);
    virtual void ReadSettingsFromRegistry(TRegistry& registry);
    virtual void ReadSettingsFromIniFile(TIniFile& ini);

    virtual void AcquireDeviceHandle();
    virtual void ReleaseDeviceHandle();
    SerialDevice* Device() const { return device_.get(); }

    // Hooks: each raises its published event if assigned, and nothing else.
    virtual void FireAfterClose();
    virtual void FireAfterOpen();
    virtual void FireBeforeClose();
    virtual void FireBeforeOpen();
    virtual void FireRxChar(int count);
    virtual void FireRxBuf(const char* buffer, int count);
    virtual void FireTxEmpty();
    virtual void FireBreak();
    virtual void FireRing();
    virtual void FireRxFlag();
    virtual void FireCTSChange(bool onOff);
    virtual void FireDSRChange(bool onOff);
    virtual void FireError(TComErrors errors);
    virtual void FireRLSDChange(bool onOff);
    virtual void FireRx80Full();

    // Event routines: links first, then the hook.
    void ProcessRxChar();
    void ProcessTxEmpty();
    void ProcessBreak();
    void ProcessRing();
    void ProcessCTSChange();
    void ProcessDSRChange();
    void ProcessRLSDChange();
    void ProcessRxFlag();
    void ProcessError();
    void ProcessRx80Full();
    // Runs the routines of `events` in the dispatch order.
    void RunEventRoutines(TComEvents events);

    void ProcessBeforeOpen();
    void ProcessAfterOpen();
    void ProcessBeforeClose();
    void ProcessAfterClose();
    void AnnounceLineSignals(bool opening);

    enum class LinkSignal { Connection, CTS, DSR, RLSD, RxActivity, TxActivity };
    enum class LinkEvent { Ring, TxEmpty, RxFlag };
    void BroadcastSignal(LinkSignal kind, bool onOff);
    void BroadcastEvent(LinkEvent kind);
    void BroadcastTxData(const char* buffer, int count);

private:
    friend class TComThread;

    bool IsOpen() const { return connected_ && !Loading() && !Designing(); }
    bool CanApply() const { return connected_ && changeCount_ == 0 && !Loading() && !Designing(); }
    template <typename T> void ChangeLine(T& field, T value);
    void PortWindowProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // Event thread: routines may run only while the port is open and not closing.
    bool AcceptsEvents() const { return connected_ && !closing_.load(); }
    // Event thread, when the device went away: closes the port on the UI thread.
    void ReportConnectionLost();
    // Whether the caller is inside a hand-over of the event thread, which a close would
    // wait for: a handler under smThreadSync, or the event thread itself.
    bool InHandOver() const;
    // The port whose event thread this is (set by the thread itself), so that a handler there
    // can tell without reading thread_, which the UI thread may be resetting meanwhile.
    static thread_local const TCustomComPort* eventThreadOf_;
    // Runs `action` on the UI thread once the current hand-over is over, if this port
    // still exists and is still in the same open session.
    void LaterInSession(std::function<void(TCustomComPort&)> action);

    // A Connected or Port request waiting for the open or close under way.
    struct Request {
        bool isPort = false;
        bool connect = false;
        std::string port;
    };
    // Queues the request when it must wait (returns true); otherwise the caller applies it.
    bool DeferRequest(Request request);
    // UI thread, outside any open, close or hand-over: applies what waits, last one winning.
    void ApplyRequests();
    // Has ApplyRequests run on the UI thread soon, if anything waits.
    void ScheduleRequests();
    // An open or close: requests made meanwhile wait until it is over.
    template <typename F> void Operation(F&& body);
    void OpenNow();
    void CloseNow();
    void SetPortNow(const std::string& value);

    std::unique_ptr<TComThread> thread_;
    bool threadCreated_ = false;
    std::shared_ptr<SerialDevice> device_;
    std::unique_ptr<TMessageWindow> window_;
    int changeCount_ = 0;
    std::vector<TComLink*> links_;
    bool reportRxCount_ = true;
    TThreadPriority eventPriority_ = tpNormal;
    bool hasRxDataLink_ = false;
    bool connected_ = false;
    TBaudRate baudRate_ = br9600;
    int customBaudRate_ = 9600;
    std::string port_ = "COM1";
    TStopBits stopBits_ = sbOneStopBit;
    TDataBits dataBits_ = dbEight;
    bool discardNull_ = false;
    char eventChar_ = 0;
    TComEvents events_ = kAllComEvents;
    TComBuffer buffer_;
    TComParity parity_;
    TComTimeouts timeouts_;
    TComFlowControl flowControl_;
    TSyncMethod syncMethod_ = smThreadSync;
    TStoredSettings storedSettings_{BasicSettings};

    SerialDeviceFactory factory_;
    std::atomic<bool> closing_{false};
    bool connectionLost_ = false;
    int handOver_ = 0; // smThreadSync hand-overs running on the UI thread
    int busy_ = 0;     // opens and closes under way (UI thread)
    bool applying_ = false;
    bool destroying_ = false;
    std::mutex requestsMutex_; // the event thread queues requests under smNone
    std::vector<Request> requests_;
    // Identifies this port and its current open session to work queued for later.
    std::shared_ptr<TCustomComPort*> self_;
    unsigned long session_ = 0;
};

// The port with its properties published; adds nothing.
class TComPort : public TCustomComPort {
public:
    using TCustomComPort::TCustomComPort;
};

} // namespace cport
