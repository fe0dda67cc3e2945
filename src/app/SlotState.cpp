#include "app/SlotState.h"

#include "app/WindowCheck.h"
#include "station/MacFile.h"

namespace {

const std::string kError = "Error : ";

} // namespace

void TSlotState::Pressed() {
    phase_ = TSlotPhase::Programming;
    address_.clear();
    identity_.clear();
    reason_.clear();
    countedFail_ = false;
}

void TSlotState::Refused(const std::string& reason) {
    Pressed();
    phase_ = TSlotPhase::Fail;
    reason_ = reason;
}

bool TSlotState::Pass(const std::string& address, const std::string& identity) {
    if (phase_ == TSlotPhase::Pass && address_ == address) return false;
    phase_ = TSlotPhase::Pass;
    address_ = address;
    identity_ = identity;
    reason_.clear();
    ++programmed_;
    // A device given up for no answer that answers after all is programmed, not failed.
    if (countedFail_) --failed_;
    countedFail_ = false;
    return true;
}

bool TSlotState::Fail(const std::string& reason) {
    if (phase_ != TSlotPhase::Programming) {
        // A second word on the same failure (the error display after its log line) adds nothing.
        if (phase_ == TSlotPhase::Fail && reason_.empty()) reason_ = reason;
        return false;
    }
    phase_ = TSlotPhase::Fail;
    reason_ = reason;
    if (!countedFail_) ++failed_;
    countedFail_ = true;
    return true;
}

bool TSlotState::Event(const TSlotEvent& e) {
    switch (e.kind) {
    case TSlotEventKind::PortOpened:
    case TSlotEventKind::PortBack: connected_ = true; return false;
    case TSlotEventKind::PortLost: connected_ = false; return false;
    case TSlotEventKind::PortClosed:
        connected_ = false;
        return e.inExchange && Fail("the port closed before the device answered");
    case TSlotEventKind::ExchangeLog:
        if (e.text.compare(0, kError.size(), kError) == 0) return Fail(e.text.substr(kError.size()));
        return false;
    case TSlotEventKind::ErrorShown:
    case TSlotEventKind::ReserveFailed: return Fail(e.text);
    case TSlotEventKind::ExchangeEnded:
        if (!e.result.recorded) return Fail("the outcome could not be recorded; programming stops");
        if (e.confirmed) return false; // the board's own address: its check follows
        if (e.result.outcome == TOutcome::Sent) {
            // A late answer after "No Serial response": the device is being programmed after all.
            if (phase_ == TSlotPhase::Fail) phase_ = TSlotPhase::Programming;
            return false;
        }
        return Fail(e.result.detail.empty() ? std::string(OutcomeText(e.result.outcome)) : e.result.detail);
    case TSlotEventKind::DeviceTaken: return Pass(e.address, e.device);
    case TSlotEventKind::Checked:
        if (e.check.outcome == TCheckOutcome::Verified) return Pass(e.check.address, e.check.device);
        return Fail(CheckResultLine(e.check));
    default: return false;
    }
}

std::string TSlotState::Headline() const {
    switch (phase_) {
    case TSlotPhase::Waiting: return "WAITING";
    case TSlotPhase::Programming: return "RUNNING";
    case TSlotPhase::Pass: return "PASS";
    case TSlotPhase::Fail: return "FAIL";
    }
    return "";
}

std::string TSlotState::Detail() const {
    switch (phase_) {
    case TSlotPhase::Pass: return AddressText(address_) + (identity_.empty() ? "" : "\n" + identity_);
    case TSlotPhase::Fail: return reason_;
    default: return "";
    }
}

const char* TSlotState::Colour() const {
    if (!connected_) return "#9a9a9a";
    switch (phase_) {
    case TSlotPhase::Waiting: return "#707070";
    case TSlotPhase::Programming: return "#1f5fbf";
    case TSlotPhase::Pass: return "#1e8c2e";
    case TSlotPhase::Fail: return "#c62020";
    }
    return "#707070";
}
