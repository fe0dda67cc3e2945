/*
 * Writes and reads a terminal's boolean options as text, both directions walking one table of keys
 * with their getters and setters, so each value returns through the key it was saved under.
 */
#include "controls/ComTerminalOptions.h"

#include "controls/ComTerminal.h"
#include "platform/RegistryAccessor.h"
#include "port/SettingText.h"
#include "port/SettingsStore.h"

namespace cport {

namespace {

struct StoredOption {
    const char* key;
    bool (TCustomComTerminal::*get)() const;
    void (TCustomComTerminal::*set)(bool);
};

const StoredOption kStoredOptions[] = {
    {"FullVT100", &TCustomComTerminal::FullVT100, &TCustomComTerminal::SetFullVT100},
};

// Unnamed terminals share one key, so below the same path the last one saved overwrites the
// others.
std::string KeyName(const TCustomComTerminal& terminal) {
    return terminal.Name().empty() ? "ComTerminal" : terminal.Name();
}

} // namespace

void SaveTerminalOptions(const TCustomComTerminal& terminal, const std::string& path) {
    TRegistry registry;
    OpenSettingsKey(registry, path, KeyName(terminal));
    for (const StoredOption& o : kStoredOptions)
        registry.WriteString(o.key, BoolText((terminal.*o.get)()));
}

void RestoreTerminalOptions(TCustomComTerminal& terminal, const std::string& path) {
    TRegistry registry;
    OpenSettingsKey(registry, path, KeyName(terminal));
    // Restoring goes through the setter, so its side effects run too.
    for (const StoredOption& o : kStoredOptions)
        if (registry.ValueExists(o.key)) (terminal.*o.set)(ParseBool(registry.ReadString(o.key)));
}

} // namespace cport
