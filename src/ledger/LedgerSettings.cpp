/*
 * Validates, reads and writes the settings that choose a ledger, and builds a station name from
 * host and port. Loading fills in a default for each missing value and does not check the result;
 * storing checks first, so unusable settings never reach the store. Both sides use the same value
 * names, which must stay alike for a stored setting to be found again.
 */
#include "ledger/LedgerSettings.h"

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "platform/HostName.h"
#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

void TLedgerSettings::Check() const {
    // With no connection string there is no ledger, so the other fields are not looked at and
    // settings that switch it off can be stored.
    if (!Enabled()) return;
    CheckConnInfo(conninfo);
    if (range.empty())
        throw ELedger(TLedgerFault::lfConfig, "A ledger needs the name of its range (--range)");
    if (lease < 1 || lease > 100000)
        throw ELedger(TLedgerFault::lfConfig, "The lease size must be 1 to 100000");
    if (timeouts.connectMs < 100 || timeouts.statementMs < 100)
        throw ELedger(TLedgerFault::lfConfig, "The ledger's timeouts must be at least 100 ms");
}

TLedgerSettings LoadLedgerSettings() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    TLedgerSettings s;
    s.conninfo = cport::ReadSetting(registry, "LedgerConnection", std::string());
    s.range = cport::ReadSetting(registry, "LedgerRange", std::string());
    s.station = cport::ReadSetting(registry, "LedgerStation", std::string());
    // The struct's own initial value is the fallback, so the default is kept in one place.
    s.lease = cport::ReadSetting(registry, "LedgerLease", s.lease);
    s.timeouts.connectMs = cport::ReadSetting(registry, "LedgerConnectTimeout", s.timeouts.connectMs);
    s.timeouts.statementMs = cport::ReadSetting(registry, "LedgerStatementTimeout", s.timeouts.statementMs);
    return s;
}

void StoreLedgerSettings(const TLedgerSettings& s) {
    s.Check();
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteString("LedgerConnection", s.conninfo);
    registry.WriteString("LedgerRange", s.range);
    registry.WriteString("LedgerStation", s.station);
    registry.WriteInteger("LedgerLease", s.lease);
    registry.WriteInteger("LedgerConnectTimeout", s.timeouts.connectMs);
    registry.WriteInteger("LedgerStatementTimeout", s.timeouts.statementMs);
}

std::string DefaultStationName(const std::string& port) {
    std::string name = cport::HostName();
    // As the production record names a station: the port's path without "/dev/".
    if (!port.empty()) {
        name += ':';
        // "/dev/" is five characters: "/dev/ttyUSB0" gives "ttyUSB0", while "COM3" is kept whole.
        name += port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    }
    return name;
}
