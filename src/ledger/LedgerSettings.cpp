#include "ledger/LedgerSettings.h"

#include <unistd.h>

#include "ledger/ConnInfo.h"
#include "ledger/ELedger.h"
#include "platform/RegistryAccessor.h"
#include "port/SettingsStore.h"
#include "platform/HostName.h"

namespace {

constexpr const char* kPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";
constexpr const char* kKey = "MacWriter";

std::string ReadText(cport::TRegistry& r, const char* name, const std::string& otherwise) {
    return r.ValueExists(name) ? r.ReadString(name) : otherwise;
}

int ReadNumber(cport::TRegistry& r, const char* name, int otherwise) {
    return r.ValueExists(name) ? r.ReadInteger(name) : otherwise;
}

} // namespace

void TLedgerSettings::Check() const {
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
    cport::OpenSettingsKey(registry, kPath, kKey);
    TLedgerSettings s;
    s.conninfo = ReadText(registry, "LedgerConnection", "");
    s.range = ReadText(registry, "LedgerRange", "");
    s.station = ReadText(registry, "LedgerStation", "");
    s.lease = ReadNumber(registry, "LedgerLease", s.lease);
    s.timeouts.connectMs = ReadNumber(registry, "LedgerConnectTimeout", s.timeouts.connectMs);
    s.timeouts.statementMs = ReadNumber(registry, "LedgerStatementTimeout", s.timeouts.statementMs);
    return s;
}

void StoreLedgerSettings(const TLedgerSettings& s) {
    s.Check();
    cport::TRegistry registry;
    cport::OpenSettingsKey(registry, kPath, kKey);
    registry.WriteString("LedgerConnection", s.conninfo);
    registry.WriteString("LedgerRange", s.range);
    registry.WriteString("LedgerStation", s.station);
    registry.WriteInteger("LedgerLease", s.lease);
    registry.WriteInteger("LedgerConnectTimeout", s.timeouts.connectMs);
    registry.WriteInteger("LedgerStatementTimeout", s.timeouts.statementMs);
}

std::string DefaultStationName(const std::string& port) {
    std::string name = cport::HostName();
    if (name.empty()) name = "station";
    // As the production record names a station: the port's path without "/dev/".
    if (!port.empty()) {
        name += ':';
        name += port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    }
    return name;
}
