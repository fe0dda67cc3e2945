#pragma once
// The window's slots in the program's own key: how many (1 to 8), and each slot's port and
// console trigger pattern. One slot is the designed window.
#include <string>

namespace cport {

inline constexpr int kMaxWindowSlots = 8;
inline constexpr const char* kSlotsValue = "Slots";

struct TSlotCount {
    int count = 1;
    std::string refusal; // a stored value that cannot be used (then count is 1)
};

// Raises EComPort "Registry error" on a damaged store.
TSlotCount StoredSlotCount();
void StoreSlotCount(int count);
// Slots count from 1; empty when none is stored.
std::string StoredSlotPort(int slot);
void StoreSlotPort(int slot, const std::string& port);
std::string StoredSlotTrigger(int slot);
void StoreSlotTrigger(int slot, const std::string& pattern);

} // namespace cport
