#pragma once
// A whole number in the program's settings key with its range: what the window's numbered
// choices ("Retries", "Addresses") store.
#include <string>

// The stored value, `otherwise` when none or one outside `lo` to `hi` is stored. Raises EComPort
// "Registry error" on a damaged store.
int StoredNumberSetting(const char* name, int lo, int hi, int otherwise);
// Raises std::invalid_argument (naming `what`) outside `lo` to `hi`, EComPort when it cannot be stored.
void StoreNumberSetting(const char* name, int value, int lo, int hi, const std::string& what);
