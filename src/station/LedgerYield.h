#pragma once
// The shared ledger's hand-outs as exchanges of the yield report, so that it covers every
// station, not only those whose records are read. The ledger keeps each address's last
// hand-out alone: an address given back and handed out again counts once, as its last, and
// a given-back one cannot tell a missing answer from a stop. An address the records read
// show is left to them (they hold its whole story); leased and reserved hand-outs have no
// outcome yet and are left out.
#include <cstddef>
#include <string>

#include "ledger/PgSession.h"
#include "station/YieldReport.h"

// Feeds the aggregator (which kept the records' addresses) with the ledger's hand-outs;
// returns how many it took. Raises ELedger when the ledger cannot be read.
size_t TakeLedgerHandouts(const std::string& conninfo, const TLedgerTimeouts& timeouts,
                          TYieldAggregator& aggregator);
