#pragma once
// What the designed exchange and a dialogue do alike with their address source and host:
// open it with the log's lines, show its address, hand it a device's check or a later event.
// Failures of the source are logged and shown, never raised, but for Open's.
#include <string>

#include "station/AddressSource.h"
#include "station/MacExchange.h"

// Opens the source, logs "Read mac.txt", its notes, and shows the address. Raises
// EAddressSource when it cannot be used, keeping its message in `unavailable`.
void LoadExchangeSource(TMacExchangeHost& host, TAddressSource& source, std::string& unavailable);
// "MAC address = 00:11:22:AA:BB:CC", or empty while the source is closed.
void ShowSourceAddress(TMacExchangeHost& host, const TAddressSource& source);
// Hands the outcome of `address` to the source. A failure is logged and shown; one that leaves an
// address which went out without its outcome on record clears `result.recorded` and returns why
// nothing more may be programmed (else ""). A give-back not recorded leaves the address skipped.
std::string FinishWithSource(TMacExchangeHost& host, TAddressSource& source, const std::string& address,
                             const TExchangeResult& recorded, TExchangeResult& result);
// "Give me a MAC address", and what is left that a board cannot take.
void SayUsedUp(TMacExchangeHost& host, const TAddressSource& source);
// A try that got no answer, tried again (TAddressSource::Retry); `tryNumber` is the one that
// got none. False, logged and shown, when the source could not: the reservation has ended.
bool RetryWithSource(TMacExchangeHost& host, TAddressSource& source, const TExchangeResult& noAnswer,
                     int tryNumber);
// `detail` with the try's number joined: "no answer within 3000 ms;try=2".
std::string TryDetail(const std::string& detail, int tryNumber);
void SettleWithSource(TMacExchangeHost& host, TAddressSource& source, const TCheckResult& result);
void NoteWithSource(TMacExchangeHost& host, TAddressSource& source, const std::string& address,
                    const std::string& event, const std::string& detail);
