#include "station/NumberSetting.h"

#include <stdexcept>

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

int StoredNumberSetting(const char* name, int lo, int hi, int otherwise) {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    const int value = cport::ReadSetting(registry, name, otherwise);
    return value >= lo && value <= hi ? value : otherwise;
}

void StoreNumberSetting(const char* name, int value, int lo, int hi, const std::string& what) {
    if (value < lo || value > hi)
        throw std::invalid_argument(what + " must be " + std::to_string(lo) + " to " + std::to_string(hi));
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteInteger(name, value);
}
