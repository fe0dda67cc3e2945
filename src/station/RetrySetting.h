#pragma once
// The window's retries of a no-answer in the program's settings ("Retries", 0 to 9); 0, the
// default, is the designed press: one try.
inline constexpr int kMaxRetries = 9;

// The stored number, 0 when none or one out of range is stored. Raises EComPort "Registry
// error" on a damaged store.
int StoredRetries();
// Raises std::invalid_argument outside 0 to kMaxRetries, EComPort when it cannot be stored.
void StoreRetries(int retries);
