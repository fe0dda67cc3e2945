#pragma once
// The window's device check (TCheckSettings), kept in the program's own settings key
// (HKEY_LOCAL_MACHINE\Software\Quorvel\MacWriter) beside the ledger's. Nothing stored: no
// check, and the window works as it always has.
#include "station/DeviceCheck.h"

// The stored settings; defaults where nothing is stored. Raises EComPort on a damaged store.
TCheckSettings LoadCheckSettings();
// Checks, then stores. Raises std::invalid_argument (not usable) or EComPort (the store failed).
void StoreCheckSettings(const TCheckSettings& settings);
