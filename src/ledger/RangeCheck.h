#pragma once
// Whether the ledger has the range a station or "ledger use" names, so that a mistyped range is refused
// when it is set or at the start, not at the first press.
#include <string>

class TLedger;

// Raises ELedger lfConfig "The ledger has no range named NAME" with the ranges it has (or how to create
// one); the ledger's own failures (unreachable, timeout, schema) pass unchanged.
void CheckLedgerRange(TLedger& ledger, const std::string& range);
