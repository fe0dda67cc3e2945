#pragma once
// The MAC programming exchange: "S" out, the exact answer "R" in, then the whole
// configuration data out with the current address, after which the next address is
// current. Runs on one thread (the window's UI thread, or the headless station's loop); the
// front end supplies the port and the display (TMacExchangeHost), the addresses come from a
// TAddressSource.
//
// No address goes out twice: pressing the button first reserves the address durably, and
// once the configuration data has started to go out, whatever the outcome, its address is
// spent. When it is certain that nothing of it went out (the "S" failed, the port closed or
// the station gave up before "R"), it is given back: the press ends, the exchange is idle
// and a later "R" is ignored.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "station/Exchange.h"

class TMacExchangeHost {
public:
    virtual ~TMacExchangeHost() = default;
    // Writes "S" and awaits the write, calling started() once it has started.
    // Raises when the write fails; started() has then run only if the write had started.
    virtual void SendStart(const std::function<void()>& started) = 0;
    // SendStart, calling done() once the write is over: at once here, later on the host's thread
    // for a host whose writes complete on their own. `error` set: it failed.
    virtual void SendStartThen(const std::function<void()>& started,
                               std::function<void(std::exception_ptr error)> done) {
        try {
            SendStart(started);
        } catch (...) {
            done(std::current_exception());
            return;
        }
        done(nullptr);
    }
    // Writes the data and awaits it; returns the bytes written. Raises when it fails.
    virtual int SendConfig(const std::string& data) = 0;
    // Writes the data and calls done(sent, error) once it is over: at once here (SendConfig),
    // later on the host's thread for a host whose sends complete on their own (a device that
    // stops reading then holds only its own exchange). `error` set: it failed.
    virtual void SendConfigThen(const std::string& data,
                                std::function<void(int sent, std::exception_ptr error)> done) {
        int sent = 0;
        std::exception_ptr error;
        try {
            sent = SendConfig(data);
        } catch (...) {
            error = std::current_exception();
        }
        done(sent, error);
    }
    // A reservation could not be made durable after the press returned (ReserveAsync): nothing
    // was sent, and the source takes no more.
    virtual void ReserveFailed(const std::string& /*why*/) {}
    // Starts the one-shot no-answer timer (restarting it if it runs), and stops it.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    virtual void Log(const std::string& line) = 0;
    // The text of the address panel: "MAC address = 00:11:22:AA:BB:CC".
    virtual void ShowAddress(const std::string& text) = 0;
    // Tells the operator about a failure (the default error display); may defer the showing.
    virtual void ShowError(const std::string& message) = 0;
    // Where the exchange runs, for the record: station and port.
    virtual TExchangePlace Place() = 0;
    // A reservation ended: the data went out (or failed), or the address was given back.
    virtual void Ended(const std::string& /*address*/, const TExchangeResult& /*result*/) {}
    // Where the addresses lie (TAddressSource::Origin), once at start. The window's log stays
    // as designed: what is unusual about it comes as a warning note as well.
    virtual void ShowOrigin(const std::string& /*text*/) {}
    // The detail of a "sent" line (see TDeviceCheck::SentNote).
    virtual std::string SentNote() { return ""; }
    // The configuration data for `address` has just gone out (or failed to), after the log's
    // "Send Config data" and before the reservation ends.
    virtual void ConfigSent(const std::string& /*address*/) {}
    // A word joined to the detail of the record line that ends a reservation (the
    // transcript's); empty for none.
    virtual std::string EndNote(const TExchangeResult& /*result*/) { return ""; }
};

class TMacExchange : public TExchange {
public:
    TMacExchange(TMacExchangeHost& host, std::unique_ptr<TAddressSource> source);
    ~TMacExchange();

    // Opens the source, logs "Read mac.txt", its notes, and shows the address. Raises
    // EAddressSource when it cannot be used; no exchange is possible then.
    void Load() override;
    // Gives back a reservation still held and closes the source; no exchange after it.
    void Release() override;

    // "MAC입력": reserves the address, then writes "S" and starts the timer. Errors of the
    // write pass to the caller after the reservation was given back. A source that makes its
    // reservations durable later (ReserveAsync) gets its "S" once that is done; the press is
    // under way (AwaitingAnswer) meanwhile, and an "R" before its "S" is not an answer.
    void Press() override;
    // A packet from the detector. Never raises: a failed send is logged and shown.
    void Packet(const std::string& packet) override;
    // The no-answer timer ran out; the state stays, so a late "R" is still answered.
    void Timeout() override;
    // Nothing of the reserved address went out and none will: gives it back and ends the
    // press (why: GivenBack or NoAnswer). Does nothing unless awaiting an answer.
    void GiveBack(TOutcome why, const std::string& detail) override;

    // The device's check of an address sent earlier, for the source to record. Never raises.
    void Settle(const TCheckResult& result) override;
    // A later event about an address sent: see TAddressSource::Note. Never raises: a line
    // that cannot be written is logged and shown.
    void Note(const std::string& address, const std::string& event, const std::string& detail) override;

    TExchangeState State() const override { return state_; }
    const TAddressSource& Source() const override { return *source_; }

    // The configuration data is on its way (its completion is still to come).
    bool Sending() const { return sending_; }

private:
    void ShowAddress();
    void End(const TExchangeResult& result);
    void Durable(std::uint64_t press, const std::string& why);
    void Started(std::uint64_t press, std::exception_ptr error);
    void Sent(int sent, std::exception_ptr error);

    TMacExchangeHost& host_;
    std::unique_ptr<TAddressSource> source_;
    std::string unavailable_ = "No MAC file is loaded";
    std::string stopped_; // why nothing more is programmed: an outcome that was not recorded
    TExchangeState state_ = TExchangeState::Idle;
    std::uint64_t press_ = 0; // the press whose reservation is awaited
    bool inPress_ = false;    // Durable runs inside Press: the write's errors pass to its caller
    bool sOut_ = false;       // this press's "S" has gone out
    bool sending_ = false;
};
