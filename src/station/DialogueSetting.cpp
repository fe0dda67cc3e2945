/*
 * Reads the setting afresh on each call; nothing is kept between calls.
 */
#include "station/DialogueSetting.h"

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {

const char* const kDialogueValue = "Dialogue";

} // namespace

std::string StoredDialogueName() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    return cport::ReadSetting(registry, kDialogueValue, std::string());
}

std::shared_ptr<const TDialogue> StoredDialogue() {
    const std::string name = StoredDialogueName();
    // The comparison is exact: `Designed` would go on to LoadDialogue as a name or path.
    if (name.empty() || name == "designed") return nullptr;
    return std::make_shared<const TDialogue>(LoadDialogue(name));
}
