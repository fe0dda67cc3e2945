#pragma once
// What a slot tells its front end (the window, mac-station): typed events, one call each,
// on the slot's thread. The front end makes its own texts and panels from them; the slot
// writes no text for an operator beyond the exchange's own designed lines (ExchangeLog).
#include <functional>
#include <string>

#include "label/LabelSpooler.h"
#include "station/AddressSource.h"
#include "station/DeviceCheck.h"

enum class TSlotEventKind {
    PortOpened,      // path
    PortClosed,      // path; lost: the device went away (a watch follows); inExchange: "R" was awaited
    PortLost,        // path: the device went away, the slot waits for it
    PortBack,        // path: it came back and was opened again
    PortNotUsable,   // text: why the device that came back cannot be used yet
    ReconnectFailed, // text: the open's refusal; repeated: the same as the last time
    SourceChosen,    // text: which source ("Ledger ...") or why none can be used (error)
    SourceOrigin,    // text: where the source's addresses lie (mac.txt's block), once it is open
    ExchangeLog,     // text: a line of the exchange itself ("Read mac.txt", "Error : ...")
    AddressShown,    // text: the address panel's text; empty when none
    ErrorShown,      // text: a failure for the operator's error display
    ConfigGoingOut,  // the configuration data is on its way (the display may wait)
    SendStopped,     // result.sent, result.total: the front end's stop ended the send
    ConfigSent,      // address: "Send Config data" was logged for it
    ExchangeEnded,   // address, result (not recorded: nothing more is programmed), sToRMs, rToEndMs
                     // (negative: not measured); a dialogue's step that failed, and confirmed:
                     // the board holds this station's address (address), a Checked follows
    CheckStarted,    // address: the device's report is awaited
    DeviceTaken,     // address, device: the identity taken for a device without verification
    Checked,         // check: a check ended
    LabelSubmitted,  // label.content: a label is on its way
    LabelDone,       // label: printed, or not (then the record has its "label-failed" line)
    ConsoleData,     // bytes of the device's console arrived (when the front end asks for lines)
    ConsoleLine,     // text: a plain line of the device's console (when the front end asks)
    Warning,         // text: a conflict or note that does not stop work
    ReserveFailed,   // text: a reservation could not be made durable after the press (nothing
                     // was sent; the shared source takes no more): the exchange logged it
};

struct TSlotEvent {
    TSlotEventKind kind;
    std::string path;
    std::string text;
    std::string address;
    std::string device;
    bool lost = false;
    bool inExchange = false;
    bool repeated = false;
    bool confirmed = false;
    std::string step;
    TExchangeResult result;
    double sToRMs = -1, rToEndMs = -1;
    TCheckResult check;
    TLabelResult label;
};

enum class TSlotTimer { NoAnswer, Check };

class TSlotFrontEnd {
public:
    virtual ~TSlotFrontEnd() = default;
    virtual void Event(const TSlotEvent& event) = 0;
    // One-shot timers of the slot, restarted when started again; the front end calls
    // TStationSlot::TimerFired when one runs out.
    virtual void StartTimer(TSlotTimer timer, int ms) = 0;
    virtual void StopTimer(TSlotTimer timer) = 0;
    // A send of configuration data starts; `cancel` (any thread) ends it at once, for a
    // front end that must be able to stop a device that stopped reading.
    virtual void SendStarting(const std::function<void()>& /*cancel*/) {}
    // The send is over; true when the front end's cancel ended it.
    virtual bool SendEnded() { return false; }
};
