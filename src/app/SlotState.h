#pragma once
// What a slot panel shows, apart from its widgets: the state of the slot's last device
// (waiting, programming, PASS with address and identity, FAIL with the reason), kept until
// the next device, whether its port is there, and how many devices it programmed and how
// many failed. Made from the slot's events alone.
#include <string>

#include "station/SlotEvents.h"

enum class TSlotPhase { Waiting, Programming, Pass, Fail };

class TSlotState {
public:
    // A press or a trigger: a new device.
    void Pressed();
    // A press that reached no device (the port away): shown as failed, not counted.
    void Refused(const std::string& reason);
    // True when the device is done with (passed or failed): the trigger may wait for quiet.
    bool Event(const TSlotEvent& event);

    TSlotPhase Phase() const { return phase_; }
    bool Connected() const { return connected_; }
    const std::string& Address() const { return address_; } // twelve digits, when passed
    const std::string& Identity() const { return identity_; }
    const std::string& Reason() const { return reason_; }

    // The large text ("PASS") and the one below it (the address and identity, or the reason).
    std::string Headline() const;
    std::string Detail() const;
    // The panel's colour for its phase, as "#rrggbb"; grey while the port is away.
    const char* Colour() const;

    int Programmed() const { return programmed_; }
    int Failed() const { return failed_; }

private:
    bool Pass(const std::string& address, const std::string& identity);
    bool Fail(const std::string& reason);

    TSlotPhase phase_ = TSlotPhase::Waiting;
    bool connected_ = false;
    std::string address_, identity_, reason_;
    int programmed_ = 0, failed_ = 0;
    bool countedFail_ = false; // this device counted as failed (a late answer may still pass it)
};
