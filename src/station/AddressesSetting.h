#pragma once
// The window's addresses per board in the program's settings ("Addresses", 1 to 8); 1, the
// default, is the designed one address for each device.
inline constexpr int kMaxAddresses = 8;

// The stored number, 1 when none or one out of range is stored. Raises EComPort "Registry
// error" on a damaged store.
int StoredAddresses();
// Raises std::invalid_argument outside 1 to kMaxAddresses, EComPort when it cannot be stored.
void StoreAddresses(int addresses);
