#include "station/DeviceCheck.h"

#include <stdexcept>

#include "station/DeviceIdentity.h"

void TCheckSettings::Check() const {
    if (!verify.empty()) CompileConsolePattern("the verification pattern", verify);
    if (!identify.empty()) CompileConsolePattern("the identity pattern", identify);
    // Zero is refused because the headless station's timer is disarmed by 0, and a check would
    // then have no time limit.
    if (timeoutMs < 1 || timeoutMs > 3600000)
        throw std::invalid_argument("the verification time limit must be 1 to 3600000 ms");
    if (quietMs < 0 || quietMs > 3600000)
        throw std::invalid_argument("the quiet time must be 0 to 3600000 ms");
}

TDeviceCheck::TDeviceCheck(TDeviceCheckHost& host) : host_(host) {}

// Defined here, where TDeviceIdentity is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
TDeviceCheck::~TDeviceCheck() = default;

void TDeviceCheck::Configure(const TCheckSettings& settings) {
    settings.Check();
    // Ends a running check while its verifier and identity still exist, and only after the new
    // settings have passed.
    GiveUp("the verification settings changed");
    settings_ = settings;
    verifier_ =
        settings.verify.empty()
            ? nullptr
            : std::make_unique<TVerifier>(CompileConsolePattern("the verification pattern", settings.verify));
    identity_ = settings.identify.empty() ? nullptr
                                          : std::make_unique<TDeviceIdentity>(CompileConsolePattern(
                                                "the identity pattern", settings.identify));
}

void TDeviceCheck::Line(const std::string& line) {
    const std::string identity = identity_ ? identity_->Capture(line) : std::string();
    if (Running() && !identity.empty() && !seen_.empty() && identity != seen_) {
        // The next device is on the line: this one's report can no longer be told apart.
        if (auto result = verifier_->GiveUp(kAnotherDevice)) End(*result);
        seen_ = identity;
        return;
    }
    if (!identity.empty()) seen_ = identity;
    if (!Running()) return;
    if (auto result = verifier_->Line(line)) End(*result);
}

std::string TDeviceCheck::SentNote() const {
    if (verifier_) return kVerifyingNote;
    if (!seen_.empty()) return "device=" + seen_;
    return "";
}

void TDeviceCheck::Reopened() {
    GiveUp("the port closed before the device reported");
    seen_.clear();
}

std::string TDeviceCheck::Begin(const std::string& address, const TExchangePlace& place, size_t sent,
                                size_t total) {
    GiveUp("another device was programmed");
    if (!verifier_) {
        std::string device;
        device.swap(seen_);
        return device;
    }
    running_ = {address, place, sent, total, TCheckOutcome::Unverified, "", "", ""};
    verifier_->Start(address);
    host_.StartCheckTimer(settings_.timeoutMs);
    return "";
}

bool TDeviceCheck::Running() const {
    return verifier_ && verifier_->Running();
}

void TDeviceCheck::Expire() {
    if (!Running()) return;
    GiveUp("no report within " + std::to_string(settings_.timeoutMs) + " ms");
}

void TDeviceCheck::GiveUp(const std::string& why) {
    if (!verifier_) return;
    if (auto result = verifier_->GiveUp(why)) End(*result);
}

void TDeviceCheck::End(const TVerification& verification) {
    host_.StopCheckTimer();
    TCheckResult result = running_;
    result.outcome = verification.outcome;
    result.reported = verification.reported;
    result.why = verification.why;
    result.device.swap(seen_);
    host_.Checked(result);
}
