#include "station/BlockSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {

constexpr const char* kValue = "LastAddress";

} // namespace

std::string LoadLastAddress() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    return cport::ReadSetting(registry, kValue, std::string());
}

void StoreLastAddress(const std::string& address) {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteString(kValue, address);
}
