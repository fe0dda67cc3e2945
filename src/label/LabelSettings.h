#pragma once
// The labels a window or station prints when no --label is given, kept for this user in
// the program's own settings key (HKEY_LOCAL_MACHINE\Software\Quorvel\MacWriter), as
// "mac-station label use" stores them: the output ("Label", empty for none), the time of a
// label ("LabelTimeout") and one value per layout setting ("Label size", "Label dpi", ...).
#include <optional>

#include "label/LabelOptions.h"

// None when no output is stored. Raises EComPort on a damaged store, std::invalid_argument
// on a stored value that is not usable.
std::optional<TLabelOptions> LoadLabelSettings();
// Stores the options, or none (no labels). Raises EComPort when the store fails.
void StoreLabelSettings(const std::optional<TLabelOptions>& options);
