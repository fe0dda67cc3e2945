#pragma once
// A dialogue (station/Dialogue.h) run in place of the designed exchange, with the same shape
// as TMacExchange: Load, Press, the bytes the board sends, the timer, GiveBack, Settle, Note,
// Release, on one thread. The host is TMacExchangeHost plus a timer of any length and
// what the placeholders and the record need.
//
// The rules it keeps:
// - Press reserves the address durably before the first byte goes out, so before any byte
//   that can store it.
// - Until a send that carries the address has started, a failure gives the address back
//   (no-answer for a time limit, given-back otherwise); from then on it is spent whatever
//   happens (failed, "step=NAME: ..." in the detail, "the outcome is unknown" unless the
//   board's own line failed it), and said loudly.
// - After the step marked `stored` the outcome is sent; the steps after it check: their
//   `verify` gives verified or mismatch, their failure or silence unverified.
// - A board that holds an address already (`already-set`) gives the reserved one back;
//   but an address of this station burnt with its outcome unknown is the board's own:
//   confirmed.
// - After a failure, the dialogue's `abort` text is sent when anything was sent, so the
//   board's command line is left empty.
#include <memory>
#include <optional>
#include <string>

#include "station/AddressSource.h"
#include "station/DeviceCheck.h"
#include "station/Dialogue.h"
#include "station/DialogueConsole.h"
#include "station/MacExchange.h"

// How a dialogue ended, as the front ends report it ("outcome" of the JSON line).
enum class TDialogueEnd { Sent, Failed, AlreadySet, Confirmed, GivenBack, NoAnswer };
// "sent", "failed", "already-set", "confirmed", "given-back", "no-answer".
const char* DialogueEndText(TDialogueEnd end);

struct TDialogueResult {
    std::string address; // reserved, twelve digits
    TDialogueEnd end = TDialogueEnd::Sent;
    TExchangeResult result;            // what the address source was told
    std::string step;                  // the step that failed; empty when none did
    std::string board;                 // already-set, confirmed: the address the board holds, as printed
    std::string message;               // the board's line that failed the step, or what happened
    std::optional<TCheckResult> check; // when the dialogue checks after `stored`
};

class TDialogueHost : public TMacExchangeHost {
public:
    // The dialogue sends through SendConfig and never calls SendStart.
    void SendStart(const std::function<void()>& started) override { started(); }
    // The one-shot timer of the step (restarting it); its end calls Timeout. StopTimer stops it.
    virtual void StartStepTimer(int ms) = 0;
    void StartTimer() override {}
    // Whether the record shows `address` as this station's, burnt because an exchange
    // stopped with its outcome unknown.
    virtual bool OwnBurnt(const std::string& /*address*/) { return false; }
    virtual std::string Identity() { return ""; }
    virtual std::string Slot() { return ""; }
    // The dialogue ended (after Ended, which tells of the reservation).
    virtual void DialogueEnded(const TDialogueResult& /*result*/) {}
};

class TDialogueExchange : public TExchange {
public:
    // Raises EDialogue for the built-in `designed`: TMacExchange runs that one.
    TDialogueExchange(TDialogueHost& host, std::unique_ptr<TAddressSource> source, TDialogue dialogue);
    ~TDialogueExchange() override;

    void Load() override;
    void Release() override;
    // Reserves the address and starts the dialogue. Does nothing while one runs.
    void Press() override;
    // Bytes the board sent (the packet detector without framing passes them as they come).
    void Packet(const std::string& bytes) override;
    // The step's timer ran out. Before any send with the address, with a try left, the try
    // is recorded no-answer and the dialogue begins again for the same address (true).
    bool Timeout() override;
    void SetRetries(int retries, int /*noAnswerMs*/) override { retries_ = retries; }
    int Tries() const override { return tries_; }
    // The dialogue cannot go on (the port closed, the station stops): before the address went
    // out it is given back (why), after it the address is burnt, after `stored` the check is
    // unverified. Does nothing when no dialogue runs.
    void GiveBack(TOutcome why, const std::string& detail) override;
    void Settle(const TCheckResult& result) override;
    void Note(const std::string& address, const std::string& event, const std::string& detail) override;

    // AwaitingAnswer while a dialogue runs, else Idle.
    TExchangeState State() const override {
        return running_ ? TExchangeState::AwaitingAnswer : TExchangeState::Idle;
    }
    const TAddressSource& Source() const override { return *source_; }
    // The dialogue reads the address back after `stored`: it checks the board itself.
    bool Checks() const;
    // How the running (or last) dialogue stands; complete once the host's Ended is called.
    const TDialogueResult& Current() const { return result_; }
    const TDialogue& Dialogue() const { return dialogue_; }
    // Every time limit of the named step (all steps when empty) becomes `ms`.
    void SetStepTimeout(const std::string& step, int ms);

private:
    // From the first step, for the address reserved.
    void Begin();
    void Pump();
    bool Watch(const std::string& line, bool ended);
    bool Send(const std::string& text, bool address, bool fresh);
    void Expecting();
    void StepPassed();
    // `boardSaid`: a line of the board failed it, so its outcome is known.
    void Fail(const std::string& message, TOutcome beforeAddress, bool boardSaid = false);
    void AlreadySet(const std::string& board);
    void Finish(TDialogueEnd end, const TExchangeResult& result);
    void Done();
    void ShowAddress();
    const TDialogueStep& Step() const { return dialogue_.steps[step_]; }

    TDialogueHost& host_;
    std::unique_ptr<TAddressSource> source_;
    TDialogue dialogue_;
    TDialogueConsole console_;
    TDialogueValues values_;
    TDialogueResult result_;
    bool running_ = false;
    bool finished_ = false;   // the source was told the outcome
    bool addressOut_ = false; // a send with the address has started
    bool sentAny_ = false;
    bool waiting_ = false; // on the current action's expect
    bool pumping_ = false;
    std::string unavailable_ = "No MAC file is loaded";
    std::string stopped_;    // why nothing more is programmed: an outcome that was not recorded
    bool whenFired_ = false; // on the open line
    size_t step_ = 0, action_ = 0;
    int retries_ = 0, tries_ = 1;
};
