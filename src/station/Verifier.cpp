/*
 * Checks console lines against the address a device was sent. Start stores that address, and a
 * non-empty expected_ is what marks a check as running. Line then tries each line until one yields
 * a capture, or GiveUp ends the wait; either clears expected_, so a check gives at most one
 * result.
 */
#include "station/Verifier.h"

#include "platform/TextEncoding.h"

#include <stdexcept>

#include "station/MacText.h"

namespace {

// A capture as it may be shown and recorded: printable, without the record detail's
// separator, and not too long.
// As the record and the front ends show it: printable, without the record detail's
// separator, UTF-8 (bytes that are not are Latin-1), cut between characters.
std::string Shown(const std::string& capture) {
    const std::string text = cport::DeviceText(capture);
    std::string out;
    for (unsigned char c : cport::Utf8Prefix(text, 64))
        out += c >= 0x20 && c != 0x7f && c != ';' ? char(c) : '?';
    // Exactly 64 bytes stay whole; 65 are cut and get the dots.
    return text.size() > 64 ? out + "..." : out;
}

} // namespace

const char* CheckOutcomeText(TCheckOutcome outcome) {
    switch (outcome) {
    case TCheckOutcome::Verified: return "verified";
    case TCheckOutcome::Mismatch: return "mismatch";
    case TCheckOutcome::Unverified: return "unverified";
    }
    return "?";
}

std::regex CompileConsolePattern(const std::string& what, const std::string& pattern) {
    std::regex compiled;
    try {
        compiled = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw std::invalid_argument(what + ": \"" + pattern + "\" is not a regular expression: " + e.what());
    }
    // Line reads group 1 alone. Groups written (?: ) are not counted, so they remain free for
    // alternatives.
    if (compiled.mark_count() != 1)
        throw std::invalid_argument(
            what + ": \"" + pattern + "\" needs exactly one capture group, ( ), around " +
            "what it takes from the line; it has " + std::to_string(compiled.mark_count()));
    return compiled;
}

void TVerifier::Start(const std::string& address) {
    expected_ = address;
}

std::optional<TVerification> TVerifier::Line(const std::string& line) {
    if (!Running()) return std::nullopt;
    std::smatch match;
    // An optional group can stay unmatched though the line matches; the check then runs on.
    if (!std::regex_search(line, match, pattern_) || !match[1].matched) return std::nullopt;
    const std::string capture = match[1].str();
    TVerification result;
    if (const auto reported = ParseMacText(capture)) {
        result.reported = *reported;
        // Plain string comparison: expected_ must have the form ParseMacText returns, or the same
        // address counts as a mismatch.
        result.outcome = *reported == expected_ ? TCheckOutcome::Verified : TCheckOutcome::Mismatch;
    } else {
        // The outcome keeps its default, Unverified.
        result.reported = Shown(capture);
        result.why = "the device reports \"" + result.reported + "\", which is not a MAC address";
    }
    expected_.clear();
    return result;
}

std::optional<TVerification> TVerifier::GiveUp(const std::string& why) {
    if (!Running()) return std::nullopt;
    expected_.clear();
    return TVerification{TCheckOutcome::Unverified, "", why};
}
