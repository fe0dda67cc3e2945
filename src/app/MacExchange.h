#pragma once
// The MAC programming exchange: "S" out, the exact answer "R" in, then the whole of
// mac.txt out with the current address, after which the next address is current.
// Runs on the UI thread. The window supplies the port and the display (TMacExchangeHost).
//
// No address goes out twice: pressing the button first puts the next address on disk
// (TMacFile::Reserve), and once the configuration data has started to go out, whatever
// the outcome, its address is spent and never sent to another device.
#include <functional>
#include <string>

#include "app/MacFile.h"

enum TExchangeState { Idle = 0, AwaitingAnswer = 1, ConfigSent = 2, AddressAdvanced = 3 };

class TMacExchangeHost {
public:
    virtual ~TMacExchangeHost() = default;
    // Writes "S" and awaits the write, calling started() once it has started.
    // Raises when the write fails; started() has then run only if the write had started.
    virtual void SendStart(const std::function<void()>& started) = 0;
    // Writes the data and awaits it; returns the bytes written. Raises when it fails.
    virtual int SendConfig(const std::string& data) = 0;
    // Starts the one-shot no-answer timer (restarting it if it runs).
    virtual void StartTimer() = 0;
    virtual void Log(const std::string& line) = 0;
    // The text of the address panel: "MAC address = 00:11:22:AA:BB:CC".
    virtual void ShowAddress(const std::string& text) = 0;
    // Tells the operator about a failure (the default error display); may defer the showing.
    virtual void ShowError(const std::string& message) = 0;
};

class TMacExchange {
public:
    explicit TMacExchange(TMacExchangeHost& host, TMacFileIo io = TMacFileIo::System());

    // Opens and reads folder/mac.txt, logs "Read mac.txt" and shows the address. Raises
    // EMacFile when the file cannot be used; no exchange is possible then.
    void Load(const std::string& folder);
    // Closes mac.txt; no exchange is possible after it.
    void Release();

    // "MAC입력": reserves the next address, then writes "S" and starts the timer. Errors of
    // the write pass to the caller (the state is AwaitingAnswer once the write started).
    void Press();
    // A packet from the detector. Never raises: a failed send is logged and shown.
    void Packet(const std::string& packet);
    // The no-answer timer ran out; the state stays, so a late "R" is still answered.
    void Timeout();

    TExchangeState State() const { return state_; }
    const TMacFile& File() const { return file_; }

private:
    void ShowAddress();

    TMacExchangeHost& host_;
    TMacFile file_;
    std::string unavailable_ = "No MAC file is loaded";
    TExchangeState state_ = Idle;
};
