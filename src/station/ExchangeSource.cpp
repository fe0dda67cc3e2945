/*
 * Stands between an exchange and its address source: each wrapper calls the source, catches
 * EAddressSource and turns it into a log line and a shown error, while other exceptions pass
 * through. Loading differs, keeping the message and rethrowing. Finishing and retrying also tell
 * the caller by their return value whether programming may go on.
 */
#include "station/ExchangeSource.h"

#include <vector>

#include "station/MacFile.h"

void LoadExchangeSource(TMacExchangeHost& host, TAddressSource& source, std::string& unavailable) {
    std::vector<std::string> notes;
    try {
        notes = source.Open();
    } catch (const EAddressSource& e) {
        unavailable = e.what();
        throw;
    }
    host.Log("Read mac.txt");
    for (const std::string& note : notes)
        host.Log("Warning : " + note);
    // Reached only after a successful Open, so a failed one leaves the shown address as it was.
    ShowSourceAddress(host, source);
    if (source.Exhausted()) SayUsedUp(host, source);
}

void SayUsedUp(TMacExchangeHost& host, const TAddressSource& source) {
    host.Log("Give me a MAC address");
    if (const std::string left = source.Remainder(); !left.empty()) host.Log("Warning : " + left);
}

void ShowSourceAddress(TMacExchangeHost& host, const TAddressSource& source) {
    // A closed source is not asked for its address; the empty text clears the display.
    const std::string address = source.IsOpen() ? source.Address() : std::string();
    host.ShowAddress(address.empty() ? "" : "MAC address = " + AddressText(address));
}

std::string FinishWithSource(TMacExchangeHost& host, TAddressSource& source, const std::string& address,
                             const TExchangeResult& recorded, TExchangeResult& result) {
    try {
        source.Finish(recorded);
        return "";
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
        const bool givenBack = result.outcome == TOutcome::GivenBack ||
                               result.outcome == TOutcome::NoAnswer || result.outcome == TOutcome::AlreadySet;
        // GivenBack, NoAnswer and AlreadySet, or an EOutcomeKept error, let programming go on
        // after the message. With another outcome, such as Sent, `recorded` is cleared and the
        // returned text tells the caller to stop. The test reads `result`, not the `recorded`
        // passed to the source.
        if (givenBack || dynamic_cast<const EOutcomeKept*>(&e)) return "";
        result.recorded = false;
        const std::string stopped = "The outcome of " + AddressText(address) + " (" +
                                    OutcomeText(result.outcome) + ") could not be recorded: " + e.what() +
                                    ". Nothing more is programmed until the program is started again";
        host.Log("Error : " + stopped);
        return stopped;
    }
}

std::string TryDetail(const std::string& detail, int tryNumber) {
    // The semicolon only joins: an empty detail with try 3 gives "try=3".
    return detail + (detail.empty() ? "" : ";") + "try=" + std::to_string(tryNumber);
}

bool RetryWithSource(TMacExchangeHost& host, TAddressSource& source, const TExchangeResult& noAnswer,
                     int tryNumber) {
    TExchangeResult result = noAnswer;
    result.detail = TryDetail(noAnswer.detail, tryNumber);
    try {
        // Two details go to the source: after try 2 the ended one carries "try=2" and the new one
        // "try=3".
        source.Retry(result, TryDetail("", tryNumber + 1));
        return true;
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
        return false;
    }
}

// The fallback for a source without retries: it finishes the reservation with the no-answer result
// before raising, so RetryWithSource returns false with nothing left reserved. If Finish raises
// first, its own message is the one shown.
void TAddressSource::Retry(const TExchangeResult& noAnswer, const std::string& /*detail*/) {
    Finish(noAnswer);
    throw EAddressSource("This address source cannot try an address again");
}

void SettleWithSource(TMacExchangeHost& host, TAddressSource& source, const TCheckResult& result) {
    try {
        source.Settle(result);
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
    }
    // Runs after a failed Settle too, so the display follows whatever the source now offers.
    ShowSourceAddress(host, source); // an address a device holds already is skipped
}

void NoteWithSource(TMacExchangeHost& host, TAddressSource& source, const std::string& address,
                    const std::string& event, const std::string& detail) {
    try {
        source.Note(address, event, detail);
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
    }
}
