#include "station/RetrySetting.h"

#include <stdexcept>
#include <string>

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {

const char* const kRetriesValue = "Retries";

} // namespace

int StoredRetries() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    const int retries = cport::ReadSetting(registry, kRetriesValue, 0);
    return retries >= 0 && retries <= kMaxRetries ? retries : 0;
}

void StoreRetries(int retries) {
    if (retries < 0 || retries > kMaxRetries)
        throw std::invalid_argument("retries must be 0 to " + std::to_string(kMaxRetries));
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteInteger(kRetriesValue, retries);
}
