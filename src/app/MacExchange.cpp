/*
 * Runs the exchange step by step through the host and mac.txt. Press reserves and sends the start,
 * Packet answers "R" with the file's contents and moves on to the next address, and Timeout only
 * logs. state_ links the steps: Packet ignores anything outside AwaitingAnswer, so a repeated "R"
 * after an answered one does nothing until the next press.
 */
#include "app/MacExchange.h"

#include <exception>

namespace {

const char* const kGiveMe = "Give me a MAC address";

} // namespace

TMacExchange::TMacExchange(TMacExchangeHost& host, TMacFileIo io) : host_(host), file_(std::move(io)) {}

void TMacExchange::Load(const std::string& folder) {
    try {
        file_.Open(folder);
    } catch (const EMacFile& e) {
        // Kept for Press, which repeats this reason for as long as the file is not open.
        unavailable_ = e.what();
        throw;
    }
    host_.Log("Read mac.txt");
    ShowAddress();
    if (file_.Exhausted()) host_.Log(kGiveMe);
}

void TMacExchange::Release() {
    file_.Close();
    unavailable_ = "mac.txt was closed";
    state_ = Idle;
}

void TMacExchange::ShowAddress() {
    host_.ShowAddress(file_.IsOpen() ? "MAC address = " + AddressText(file_.Address()) : "");
}

void TMacExchange::Press() {
    if (!file_.IsOpen()) {
        host_.Log("Error : Nothing sent. " + unavailable_);
        return;
    }
    if (file_.Exhausted()) {
        host_.Log(kGiveMe);
        return;
    }
    try {
        file_.Reserve();
    } catch (const EMacFile& e) {
        host_.Log(std::string("Error : Nothing sent. ") + e.what());
        host_.ShowError(e.what());
        return;
    }
    // The state changes inside the callback, so an "R" that arrives while the write is still
    // awaited is accepted. If SendStart throws, the timer is not started.
    host_.SendStart([this] { state_ = AwaitingAnswer; });
    host_.StartTimer();
}

void TMacExchange::Packet(const std::string& packet) {
    if (state_ != AwaitingAnswer || packet != "R" || !file_.Reserved()) return;

    // From the first byte on, this address may reach the device: it is spent whatever
    // the send's outcome. The log and the panel wait until the data is out.
    const std::string& data = file_.Contents();
    // Copied as text now, because Consume below moves to the next address while the failure
    // message must name this one.
    const std::string address = AddressText(file_.Address());
    std::string failure;
    try {
        int sent = host_.SendConfig(data);
        // A short write counts as a failure too: 900 of 1000 bytes is reported, and the address is
        // consumed all the same.
        if (sent != int(data.size()))
            failure =
                "only " + std::to_string(sent) + " of " + std::to_string(data.size()) + " bytes went out";
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    state_ = ConfigSent;
    host_.Log("\r\nSend Config data");

    state_ = AddressAdvanced;
    file_.Consume();
    if (!failure.empty()) {
        const std::string message = "Config data for " + address + " failed: " + failure +
                                    ". The address is not used again; the device needs the next one.";
        host_.Log("Error : " + message);
        host_.ShowError(message);
    }
    if (file_.Exhausted()) host_.Log(kGiveMe);
    ShowAddress();
}

void TMacExchange::Timeout() {
    if (state_ == AwaitingAnswer) host_.Log("Error : No Serial response");
}
