/*
 * Takes one reserved address at a time through "S", "R", the data and its recorded end. Press
 * reserves, Durable sends "S" once the reservation stands, Packet answers "R" with the data, Sent
 * judges the send, and End settles the reservation with the source. The host and the source may
 * call back inside the call or later, so the press number, `sOut_`, `sending_` and the source's
 * Reserved() decide whether a callback still counts. An outcome that cannot be recorded fills
 * `stopped_`, after which Press refuses to send.
 */
#include "station/MacExchange.h"

#include <exception>

#include "station/ExchangeSource.h"
#include "station/MacFile.h"

namespace {

const char* const kGiveMe = "Give me a MAC address";

} // namespace

TMacExchange::TMacExchange(TMacExchangeHost& host, std::unique_ptr<TAddressSource> source)
    : host_(host), source_(std::move(source)) {}

TMacExchange::~TMacExchange() = default;

void TMacExchange::Load() {
    std::vector<std::string> notes;
    try {
        notes = source_->Open();
    } catch (const EMacFileMissing& e) {
        // Kept so that a later Press can say why nothing is sent.
        unavailable_ = e.what();
        host_.Log(e.Hint());
        throw;
    } catch (const EAddressSource& e) {
        unavailable_ = e.what();
        throw;
    }
    host_.Log("Read mac.txt");
    if (const std::string origin = source_->Origin(); !origin.empty()) host_.ShowOrigin(origin);
    for (const std::string& note : notes)
        host_.Log("Warning : " + note);
    ShowAddress();
    if (source_->Exhausted()) host_.Log(kGiveMe);
}

// End has to run before Close, because it still reads the address from the source. Clearing
// `sending_` makes Sent ignore a completion that arrives after this.
void TMacExchange::Release() {
    // Data on its way may be in the device already: that address is spent.
    if (source_->Reserved())
        End(sending_ ? TExchangeResult{TOutcome::Failed, 0, source_->Data().size(),
                                       "closed while its data went out"}
                     : TExchangeResult{TOutcome::GivenBack, 0, source_->Data().size(),
                                       "closed before the answer"});
    sending_ = false;
    source_->Close();
    unavailable_ = "mac.txt was closed";
    state_ = TExchangeState::Idle;
}

void TMacExchange::ShowAddress() {
    const std::string address = source_->IsOpen() ? source_->Address() : std::string();
    host_.ShowAddress(address.empty() ? "" : "MAC address = " + AddressText(address));
}

void TMacExchange::Press() {
    if (!source_->IsOpen()) {
        host_.Log("Error : Nothing sent. " + unavailable_);
        return;
    }
    if (!stopped_.empty()) {
        host_.Log("Error : Nothing sent. " + stopped_);
        host_.ShowError(stopped_);
        return;
    }
    // Only a new reservation needs an unused address; one already held can have its "S" repeated.
    if (!source_->Reserved() && source_->Exhausted()) {
        host_.Log(kGiveMe);
        return;
    }
    if (sending_) return; // the last press's data is still going out
    if (source_->Reserved()) {
        // A press repeated for the address held: "S" again, if the first one went out.
        if (state_ == TExchangeState::AwaitingAnswer && !sOut_) return;
        inPress_ = true;
        Durable(press_, "");
        inPress_ = false;
        return;
    }
    // A new number makes callbacks of earlier presses stale: after press 4 begins, a callback
    // carrying 3 returns at once from Durable or Started.
    const std::uint64_t press = ++press_;
    sOut_ = false;
    // Clears the flag on every way out from here, including an "S" error that Started rethrows.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inPress_};
    inPress_ = true;
    try {
        source_->ReserveAsync(host_.Place(), [this, press](const std::string& why) { Durable(press, why); });
    } catch (const EAddressSource& e) {
        host_.Log(std::string("Error : Nothing sent. ") + e.what());
        ShowAddress(); // the source may have taken up another mac.txt
        host_.ShowError(e.what());
        return;
    }
    // Until the reservation is durable the press is under way, with no "S" out yet.
    if (source_->Reserved() && !sOut_ && state_ == TExchangeState::Idle)
        state_ = TExchangeState::AwaitingAnswer;
}

// An empty `why` means that the reservation holds; any other text is the reason it failed.
void TMacExchange::Durable(std::uint64_t press, const std::string& why) {
    if (press != press_) return;
    if (!why.empty()) {
        state_ = TExchangeState::Idle;
        host_.Log("Error : Nothing sent. " + why);
        ShowAddress();
        host_.ShowError(why);
        host_.ReserveFailed(why);
        return;
    }
    if (!source_->Reserved()) return;
    host_.SendStartThen(
        [this] {
            // Set when the write starts, not when it is over, so that an "R" arriving while the
            // write is still awaited is accepted by Packet.
            state_ = TExchangeState::AwaitingAnswer;
            sOut_ = true;
        },
        [this, press](std::exception_ptr error) { Started(press, error); });
}

// The timer starts only after a successful write. On failure the address is given back first, so
// the reservation is settled before the error reaches anyone. Within Press the error goes to its
// caller; later there is no such caller, so it is logged and shown instead.
void TMacExchange::Started(std::uint64_t press, std::exception_ptr error) {
    if (press != press_ || !source_->Reserved()) return;
    if (!error) {
        host_.StartTimer();
        return;
    }
    std::string detail = "\"S\" failed";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        detail += std::string(": ") + e.what();
    } catch (...) {
    }
    // Only "S" was on its way: the address itself cannot have gone out.
    End({TOutcome::GivenBack, 0, source_->Data().size(), detail});
    if (inPress_) std::rethrow_exception(error);
    host_.Log("Error : " + detail);
    host_.ShowError(detail);
}

void TMacExchange::Packet(const std::string& packet) {
    if (state_ != TExchangeState::AwaitingAnswer || !sOut_ || packet != "R" || !source_->Reserved()) return;

    // From the first byte on, this address may reach the device: it is spent whatever
    // the send's outcome. Everything else waits until the data is out.
    state_ = TExchangeState::ConfigSent; // nothing gives it back from here
    // Must be set before the call below: a host that sends at once runs Sent inside it, and Sent
    // does nothing while this is false.
    sending_ = true;
    host_.SendConfigThen(source_->Data(), [this](int sent, std::exception_ptr error) { Sent(sent, error); });
}

void TMacExchange::Sent(int sent, std::exception_ptr error) {
    if (!sending_) return; // released meanwhile
    sending_ = false;
    const std::string& data = source_->Data();
    TExchangeResult result{TOutcome::Sent, 0, data.size(), ""};
    try {
        if (error) std::rethrow_exception(error);
        // A negative count is treated as 0 bytes, so the conversion to an unsigned size cannot
        // turn it into a huge number.
        result.sent = sent > 0 ? size_t(sent) : 0;
        if (result.sent == data.size()) result.detail = host_.SentNote();
        // With 80 of 90 bytes sent, the outcome is Short and the detail is "only 80 of 90 bytes
        // went out". Short counts as a failure below.
        if (result.sent != data.size()) {
            result.outcome = TOutcome::Short;
            result.detail =
                "only " + std::to_string(sent) + " of " + std::to_string(data.size()) + " bytes went out";
        }
    } catch (const std::exception& e) {
        result = {TOutcome::Failed, 0, data.size(), e.what()};
    } catch (...) {
        result = {TOutcome::Failed, 0, data.size(), "unknown error"};
    }
    host_.Log("\r\nSend Config data");

    state_ = TExchangeState::AddressAdvanced;
    // Copied before End, which moves the source on, so that the failure message names the address
    // that went out and not its successor.
    const std::string address = source_->Address();
    host_.ConfigSent(address);
    End(result);
    if (result.outcome != TOutcome::Sent) {
        const std::string message = "Config data for " + AddressText(address) + " failed: " + result.detail +
                                    ". The address is not used again; the device needs the next one.";
        host_.Log("Error : " + message);
        host_.ShowError(message);
    }
    if (source_->Exhausted()) host_.Log(kGiveMe);
}

void TMacExchange::Timeout() {
    if (state_ == TExchangeState::AwaitingAnswer) host_.Log("Error : No Serial response");
}

void TMacExchange::GiveBack(TOutcome why, const std::string& detail) {
    if (state_ != TExchangeState::AwaitingAnswer || !source_->Reserved()) return;
    End({why, 0, source_->Data().size(), detail});
}

void TMacExchange::Settle(const TCheckResult& result) {
    try {
        source_->Settle(result);
    } catch (const EAddressSource& e) {
        host_.Log(std::string("Error : ") + e.what());
        host_.ShowError(e.what());
    }
    ShowAddress(); // an address a device holds already is skipped
}

void TMacExchange::Note(const std::string& address, const std::string& event, const std::string& detail) {
    try {
        source_->Note(address, event, detail);
    } catch (const EAddressSource& e) {
        host_.Log(std::string("Error : ") + e.what());
        host_.ShowError(e.what());
    }
}

// Common end of each reservation. Only GivenBack and NoAnswer make the exchange idle here; after a
// send, the state set by Sent stays. The host's note goes into the recorded copy alone: detail
// "closed before the answer" with note "x" is recorded as "closed before the answer; x", while
// Ended gets the detail without it.
void TMacExchange::End(const TExchangeResult& outcome) {
    // The press is over either way: no "Error : No Serial response" can follow.
    host_.StopTimer();
    TExchangeResult result = outcome;
    const bool givenBack = result.outcome == TOutcome::GivenBack || result.outcome == TOutcome::NoAnswer;
    if (givenBack) state_ = TExchangeState::Idle;
    const std::string address = source_->Address();
    TExchangeResult recorded = result;
    const std::string note = host_.EndNote(result);
    if (!note.empty()) recorded.detail += (recorded.detail.empty() ? "" : "; ") + note;
    // An address that went out without its outcome on record stops programming.
    if (std::string why = FinishWithSource(host_, *source_, address, recorded, result); !why.empty())
        stopped_ = why;
    ShowAddress();
    host_.Ended(address, result);
}
