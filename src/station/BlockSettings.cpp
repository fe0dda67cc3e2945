#include "station/BlockSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/SettingsStore.h"

namespace {

constexpr const char* kPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";
constexpr const char* kKey = "MacWriter";
constexpr const char* kValue = "LastAddress";

} // namespace

std::string LoadLastAddress() {
    cport::TRegistry registry;
    cport::OpenSettingsKey(registry, kPath, kKey);
    return registry.ValueExists(kValue) ? registry.ReadString(kValue) : std::string();
}

void StoreLastAddress(const std::string& address) {
    cport::TRegistry registry;
    cport::OpenSettingsKey(registry, kPath, kKey);
    registry.WriteString(kValue, address);
}
