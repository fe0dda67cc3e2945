#pragma once
// The window's device dialogue: a built-in's name or a file's path in the program's settings
// ("Dialogue"). None, or `designed`: the designed exchange.
#include <memory>
#include <string>

#include "station/Dialogue.h"

// The stored name or path, "" when none is stored.
std::string StoredDialogueName();
// The stored dialogue, null for the designed exchange. Raises EDialogue when it cannot be used.
std::shared_ptr<const TDialogue> StoredDialogue();
