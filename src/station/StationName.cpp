#include "station/StationName.h"

#include "ledger/LedgerSettings.h"

std::string StationName(const std::string& chosen, const std::string& devicePath) {
    return chosen.empty() ? DefaultStationName(devicePath) : chosen;
}

std::string StoredStationName() {
    try {
        return LoadLedgerSettings().station;
    } catch (const std::exception&) {
        // A damaged store is said where the ledger's setting is read.
        return "";
    }
}
