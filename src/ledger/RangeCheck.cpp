#include "ledger/RangeCheck.h"

#include "ledger/ELedger.h"
#include "ledger/Ledger.h"

void CheckLedgerRange(TLedger& ledger, const std::string& range) {
    TPgResult r = ledger.Session().Run("SELECT ledger_range_names()");
    std::string names;
    for (int i = 0; i < r.Rows(); ++i) {
        if (r.Text(i, 0) == range) return;
        names += (names.empty() ? "" : ", ") + r.Text(i, 0);
    }
    throw ELedger(TLedgerFault::lfConfig,
                  "The ledger has no range named " + range +
                      (names.empty()
                           ? std::string(" (it has no range yet: \"mac-station ledger init RANGE FIRST "
                                         "LAST\" creates one)")
                           : " (its ranges: " + names + ")"));
}
