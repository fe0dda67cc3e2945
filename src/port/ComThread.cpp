#include "port/ComThread.h"

#include <array>

#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "platform/MessageWindow.h"
#include "port/ComPort.h"

namespace cport {

namespace {

struct EventBit {
    TComEvent event;
    std::uint32_t mask;
};

// In the order of TComEvent.
constexpr std::array<EventBit, 10> kEventBits{{
    {evRxChar, EV_RXCHAR},
    {evTxEmpty, EV_TXEMPTY},
    {evRxFlag, EV_RXFLAG},
    {evRing, EV_RING},
    {evBreak, EV_BREAK},
    {evCTS, EV_CTS},
    {evDSR, EV_DSR},
    {evError, EV_ERR},
    {evRLSD, EV_RLSD},
    {evRx80Full, EV_RX80FULL},
}};

} // namespace

const TComEvent kEventDispatchOrder[10] = {evError, evRxChar, evTxEmpty, evBreak, evRing,
                                           evCTS,   evDSR,    evRxFlag,  evRLSD,  evRx80Full};

std::uint32_t EventsToMask(TComEvents events) {
    std::uint32_t mask = 0;
    for (const EventBit& e : kEventBits)
        if (events.Has(e.event)) mask |= e.mask;
    return mask;
}

TComEvents MaskToEvents(std::uint32_t mask) {
    TComEvents events;
    for (const EventBit& e : kEventBits)
        if (mask & e.mask) events.Include(e.event);
    return events;
}

TComThread::TComThread(TCustomComPort* port) : ownerPort_(port) {
    SetPriority(port->EventPriority());
    SerialDevice* device = port->Device();
    device->ResetStop();
    device->SetEventMask(EventsToMask(port->Events()));
    Start();
}

TComThread::~TComThread() {
    SignalStop();
    WaitFor();
}

void TComThread::SignalStop() {
    stopRequested_ = true;
    ownerPort_->Device()->StopWait();
}

void TComThread::Execute() {
    TCustomComPort::eventThreadOf_ = ownerPort_;
    SerialDevice* device = ownerPort_->Device();
    bool lost = false;
    for (;;) {
        std::uint32_t mask = 0;
        const int result = device->WaitEvent(mask);
        if (result != ERROR_SUCCESS) {
            // Anything but our own stop means the device failed for good (it is gone);
            // waiting again would only spin on the same failure.
            lost = !stopRequested_.load();
            break;
        }
        occurredEvents_ = MaskToEvents(mask);
        DispatchEvents();
    }
    device->SetEventMask(0);
    // After a hang-up the queue holds the device's last words, which a routine of
    // smWindowSync may not have read yet: the close empties it later.
    if (!lost) device->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (lost) ownerPort_->ReportConnectionLost();
}

void TComThread::DispatchEvents() {
    TCustomComPort* port = ownerPort_;
    const TComEvents events = occurredEvents_;
    switch (port->SyncMethod()) {
    case smThreadSync:
        // A handler's exception must not end the thread (the port would stay open and
        // deaf): it is shown, after the hand-over, so no message box holds the thread.
        Synchronize([port, events] {
            ++port->handOver_;
            try {
                if (port->AcceptsEvents()) port->RunEventRoutines(events);
            } catch (...) {
                QueueOnMainThread([error = std::current_exception()] { ShowException(error); });
            }
            // Requests the handler made wait for the end of the hand-over.
            if (--port->handOver_ == 0) port->ScheduleRequests();
        });
        break;
    case smWindowSync: SendEventMessages(); break;
    case smNone:
        try {
            if (port->AcceptsEvents()) port->RunEventRoutines(events);
        } catch (...) {
            HandleException();
        }
        break;
    }
}

void TComThread::SendEventMessages() {
    TMessageWindow* window = ownerPort_->window_.get();
    if (!window) return;
    for (TComEvent event : kEventDispatchOrder)
        if (occurredEvents_.Has(event)) window->Send(PortEventMessage, EventsToMask({event}), 0);
}

} // namespace cport
