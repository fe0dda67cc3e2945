#pragma once
// Whether a device stored the address it was sent, as its console tells: after the
// configuration data went out, console lines are searched for a regular expression
// (ECMAScript) whose one capture group is the address the device reports.
//
//   verified    the reported address is the one sent
//   mismatch    the device reports another address
//   unverified  no matching line in time, a capture that is not an address, or the check
//               was given up (a press for the next device, the port closed, the station
//               stopped)
#include <optional>
#include <regex>
#include <string>

enum class TCheckOutcome { Verified, Mismatch, Unverified };

// The record's word: "verified", "mismatch", "unverified".
const char* CheckOutcomeText(TCheckOutcome outcome);

struct TVerification {
    TCheckOutcome outcome = TCheckOutcome::Unverified;
    std::string reported; // twelve upper-case digits, or the capture as printed when not an address
    std::string why;      // for unverified: what happened instead; empty otherwise
};

// Compiles a pattern of the console searches: ECMAScript, exactly one capture group.
// Raises std::invalid_argument naming what is wrong; `what` names the setting.
std::regex CompileConsolePattern(const std::string& what, const std::string& pattern);

class TVerifier {
public:
    explicit TVerifier(std::regex pattern) : pattern_(std::move(pattern)) {}

    // Starts a check of `address` (twelve digits); a check still running is replaced.
    void Start(const std::string& address);
    bool Running() const { return !expected_.empty(); }
    // A console line: the result when this line decides the check.
    std::optional<TVerification> Line(const std::string& line);
    // The check ends unverified, saying why (no report in time, given up); none when no
    // check was running.
    std::optional<TVerification> GiveUp(const std::string& why);

private:
    std::regex pattern_;
    std::string expected_;
};
