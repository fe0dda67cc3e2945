#include "port/ProgramSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/SettingsStore.h"

namespace cport {

void OpenProgramSettings(TRegistry& registry) {
    OpenSettingsKey(registry, kSettingsPath, kProgramKey);
}

std::string ReadSetting(TRegistry& registry, const char* name, const std::string& otherwise) {
    return registry.ValueExists(name) ? registry.ReadString(name) : otherwise;
}

int ReadSetting(TRegistry& registry, const char* name, int otherwise) {
    return registry.ValueExists(name) ? registry.ReadInteger(name) : otherwise;
}

} // namespace cport
