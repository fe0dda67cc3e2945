#include "station/AddressesSetting.h"

#include <stdexcept>
#include <string>

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {

const char* const kAddressesValue = "Addresses";

} // namespace

int StoredAddresses() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    const int addresses = cport::ReadSetting(registry, kAddressesValue, 1);
    return addresses >= 1 && addresses <= kMaxAddresses ? addresses : 1;
}

void StoreAddresses(int addresses) {
    if (addresses < 1 || addresses > kMaxAddresses)
        throw std::invalid_argument("addresses per board must be 1 to " + std::to_string(kMaxAddresses));
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteInteger(kAddressesValue, addresses);
}
