#pragma once
// What a slot drives to program one device: the designed "S"/"R" exchange (TMacExchange)
// or a device dialogue. One per slot, on the slot's thread; it talks to the port and the
// display through a TMacExchangeHost and draws addresses from its TAddressSource.
#include <string>

#include "station/AddressSource.h"

enum class TExchangeState { Idle = 0, AwaitingAnswer = 1, ConfigSent = 2, AddressAdvanced = 3 };

class TExchange {
public:
    virtual ~TExchange() = default;
    // Opens the source; raises EAddressSource when it cannot be used.
    virtual void Load() = 0;
    // Gives back a reservation still held and closes the source.
    virtual void Release() = 0;
    // The operator's (or a trigger's) start; the write's errors pass to the caller.
    virtual void Press() = 0;
    // A packet of the device's received data. Never raises.
    virtual void Packet(const std::string& packet) = 0;
    // The no-answer timer ran out. True when the press goes on with another try of the same
    // address (SetRetries); false: what the timer's end means is the caller's.
    virtual bool Timeout() = 0;
    // A no-answer is tried again on the same address up to `retries` times (0: never); each
    // try's own time limit is `noAnswerMs` (the designed exchange's; a dialogue's steps keep
    // theirs). Only silence before any address byte went out is tried again.
    virtual void SetRetries(int /*retries*/, int /*noAnswerMs*/) {}
    // The tries of the press running or last ended, from 1.
    virtual int Tries() const { return 1; }
    // Nothing of the reserved address went out and none will.
    virtual void GiveBack(TOutcome why, const std::string& detail) = 0;
    // The device's check, and later events about an address sent. Never raise.
    virtual void Settle(const TCheckResult& result) = 0;
    virtual void Note(const std::string& address, const std::string& event, const std::string& detail) = 0;

    virtual TExchangeState State() const = 0;
    virtual const TAddressSource& Source() const = 0;
};
