/*
 * Loads and stores the window's check settings as three registry values under one key. The quiet
 * time is not among them, so a loaded set has its default.
 */
#include "station/CheckSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/SettingsStore.h"

namespace {

constexpr const char* kPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";
constexpr const char* kKey = "MacWriter";

} // namespace

TCheckSettings LoadCheckSettings() {
    cport::TRegistry registry;
    cport::OpenSettingsKey(registry, kPath, kKey);
    TCheckSettings s;
    // Each value is tested on its own, so a missing one keeps its default while the others load.
    if (registry.ValueExists("VerifyPattern")) s.verify = registry.ReadString("VerifyPattern");
    if (registry.ValueExists("IdentifyPattern")) s.identify = registry.ReadString("IdentifyPattern");
    if (registry.ValueExists("VerifyTimeout")) s.timeoutMs = registry.ReadInteger("VerifyTimeout");
    return s;
}

void StoreCheckSettings(const TCheckSettings& s) {
    // Checked before the key is opened, so a rejected set writes nothing.
    s.Check();
    cport::TRegistry registry;
    cport::OpenSettingsKey(registry, kPath, kKey);
    registry.WriteString("VerifyPattern", s.verify);
    registry.WriteString("IdentifyPattern", s.identify);
    registry.WriteInteger("VerifyTimeout", s.timeoutMs);
}
