#include "port/SlotSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace cport {

namespace {

std::string SlotValue(const char* what, int slot) {
    return what + std::to_string(slot);
}

std::string ReadSlotText(const char* what, int slot) {
    TRegistry registry;
    OpenProgramSettings(registry);
    return ReadSetting(registry, SlotValue(what, slot).c_str(), std::string());
}

void WriteSlotText(const char* what, int slot, const std::string& text) {
    TRegistry registry;
    OpenProgramSettings(registry);
    registry.WriteString(SlotValue(what, slot), text);
}

} // namespace

TSlotCount StoredSlotCount() {
    TRegistry registry;
    OpenProgramSettings(registry);
    if (!registry.ValueExists(kSlotsValue)) return {};
    std::string shown;
    try {
        const int count = registry.ReadInteger(kSlotsValue);
        if (count >= 1 && count <= kMaxWindowSlots) return {count, ""};
        shown = std::to_string(count);
    } catch (const std::exception&) {
        shown = "a value that is not a number";
    }
    return {1, "the stored number of slots (" + shown + ") is not one of 1 to " +
                   std::to_string(kMaxWindowSlots) + "; one slot is used"};
}

void StoreSlotCount(int count) {
    TRegistry registry;
    OpenProgramSettings(registry);
    registry.WriteInteger(kSlotsValue, count);
}

std::string StoredSlotPort(int slot) {
    return ReadSlotText("SlotPort", slot);
}

void StoreSlotPort(int slot, const std::string& port) {
    WriteSlotText("SlotPort", slot, port);
}

std::string StoredSlotTrigger(int slot) {
    return ReadSlotText("SlotTrigger", slot);
}

void StoreSlotTrigger(int slot, const std::string& pattern) {
    WriteSlotText("SlotTrigger", slot, pattern);
}

} // namespace cport
