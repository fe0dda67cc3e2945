#pragma once
// The event thread of an open port: waits (without polling) for the device events of
// the port's Events and hands each wake-up to the port by its SyncMethod.
#include <atomic>
#include <cstdint>

#include "platform/Thread.h"
#include "port/ComTypes.h"

namespace cport {

class TCustomComPort;

std::uint32_t EventsToMask(TComEvents events);
// Bits outside the ten known events are ignored.
TComEvents MaskToEvents(std::uint32_t mask);
// The order in which the events of one wake-up are handled.
extern const TComEvent kEventDispatchOrder[10];

class TComThread : public TThread {
public:
    // Sets the device's event mask from the port's Events and starts waiting.
    explicit TComThread(TCustomComPort* port);
    // Stops the wait and waits for the thread to end, serving the main-thread queue.
    ~TComThread() override;

    void SignalStop();
    TCustomComPort* OwnerPort() const { return ownerPort_; }

protected:
    void Execute() override;

private:
    void DispatchEvents();
    void SendEventMessages();

    TCustomComPort* ownerPort_;
    TComEvents occurredEvents_;
    std::atomic<bool> stopRequested_{false};
};

} // namespace cport
