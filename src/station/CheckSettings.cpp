#include "station/CheckSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {} // namespace

TCheckSettings LoadCheckSettings() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    TCheckSettings s;
    if (registry.ValueExists("VerifyPattern")) s.verify = registry.ReadString("VerifyPattern");
    if (registry.ValueExists("IdentifyPattern")) s.identify = registry.ReadString("IdentifyPattern");
    if (registry.ValueExists("VerifyTimeout")) s.timeoutMs = registry.ReadInteger("VerifyTimeout");
    return s;
}

void StoreCheckSettings(const TCheckSettings& s) {
    s.Check();
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteString("VerifyPattern", s.verify);
    registry.WriteString("IdentifyPattern", s.identify);
    registry.WriteInteger("VerifyTimeout", s.timeoutMs);
}
