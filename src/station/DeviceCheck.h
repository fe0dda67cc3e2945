#pragma once
// The check of a programmed device against its own console, shared by the window and the
// headless station: its identity (TDeviceIdentity), and whether it stored the address it was
// sent (TVerifier), within a time limit. Runs on the exchange's thread; the front end feeds it
// console lines and runs its timer.
//
// An identity belongs to the device that received the address: it is the last one seen from
// the end of the previous device's check (or the port's open) to this device's report (with
// verification) or to the end of its send (without). Another identity appearing while the
// check runs is the next device's: the check ends unverified, and that identity starts the
// next device's window.
//
// No work is added between "R" and the first configuration byte: the check begins after
// the data went out (Begin), and what it finds is settled from then on.
#include <memory>
#include <optional>
#include <string>

#include "station/AddressSource.h"
#include "station/Verifier.h"

class TDeviceIdentity;

// The detail of a "sent" line whose check has not ended.
inline constexpr const char* kVerifyingNote = "verifying";

struct TCheckSettings {
    std::string verify;   // pattern of the line reporting the stored address; empty: no check
    std::string identify; // pattern of the device's identity; empty: none
    int timeoutMs = 10000;
    // With a console trigger: how long the line must stay quiet after a check before a
    // matching line starts the next exchange (the device's own banner after programming
    // must not).
    int quietMs = 2000;

    // Raises std::invalid_argument naming the pattern or value that cannot be used.
    void Check() const;
};

// One device's result, as the record and the front ends show it.
struct TCheckResult {
    std::string address; // sent, twelve digits
    TExchangePlace place;
    size_t sent = 0, total = 0;
    TCheckOutcome outcome = TCheckOutcome::Unverified;
    std::string reported; // twelve digits; or the capture as printed; empty when none
    std::string device;   // the identity; empty when none was seen
    std::string why;      // for unverified
    std::string note;     // joined last to the record's detail (the transcript's word)
};

class TDeviceCheckHost {
public:
    virtual ~TDeviceCheckHost() = default;
    // The one-shot timer of the check (restarting it), and stopping it.
    virtual void StartCheckTimer(int ms) = 0;
    virtual void StopCheckTimer() = 0;
    // A check ended; called once per Begin that started one.
    virtual void Checked(const TCheckResult& result) = 0;
};

class TDeviceCheck {
public:
    explicit TDeviceCheck(TDeviceCheckHost& host);
    ~TDeviceCheck();

    // Takes the settings (checked first: raises std::invalid_argument and keeps the old
    // ones). A check running is given up.
    void Configure(const TCheckSettings& settings);
    const TCheckSettings& Settings() const { return settings_; }
    bool Verifies() const { return verifier_ != nullptr; }
    bool Identifies() const { return identity_ != nullptr; }
    // The identity seen of the device on the line now (--identify), "" when none was.
    const std::string& Seen() const { return seen_; }

    // A console line of the device.
    void Line(const std::string& line);
    // The detail of the "sent" line: "verifying" while a check follows (so that a crash
    // before its end is settled at the next start), else the identity seen, if any.
    std::string SentNote() const;
    // The data of `address` went out whole: the check starts when verification is on;
    // otherwise the identity seen is taken for it. Returns the identity so taken.
    std::string Begin(const std::string& address, const TExchangePlace& place, size_t sent, size_t total);
    bool Running() const;
    // The timer ran out: unverified.
    void Expire();
    // The check cannot end by a report (a press for the next device, the port closed, the
    // station stops): unverified, saying why. Nothing happens when none runs.
    void GiveUp(const std::string& why);
    // The port opened: what was seen before belongs to no device on it.
    void Reopened();

private:
    void End(const TVerification& verification);

    TDeviceCheckHost& host_;
    TCheckSettings settings_;
    std::unique_ptr<TVerifier> verifier_;
    std::unique_ptr<TDeviceIdentity> identity_;
    TCheckResult running_;
    std::string seen_; // the identity of the device whose window is open
};

// Why a check ended when another device's identity appeared.
inline constexpr const char* kAnotherDevice = "another device's identity appeared";
