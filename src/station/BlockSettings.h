#pragma once
// The last MAC address a station hands out from mac.txt, kept in the program's own settings
// key (HKEY_LOCAL_MACHINE\Software\Quorvel\MacWriter, value "LastAddress"): it narrows the
// address's IEEE block, never widens it. Nothing stored: the whole block.
#include <string>

// The stored address as written (empty when none). Raises EComPort on a damaged store.
std::string LoadLastAddress();
// Stores it ("" removes the limit). Raises EComPort when the store fails.
void StoreLastAddress(const std::string& address);
