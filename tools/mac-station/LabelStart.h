#pragma once
// What mac-station's labels need of the program beyond the label library, per build: Qt
// paints pictures and reaches print queues on Linux; the Windows build, which has no Qt,
// prints ZPL alone and refuses the rest at start.
#include <memory>

#include "label/LabelOptions.h"
#include "label/LabelOutput.h"

// Raises std::invalid_argument, saying why, for an output this build cannot make.
void CheckLabelKind(const TLabelOptions& options);
// The output the options name, with what it needs started (Qt offscreen on Linux).
std::shared_ptr<const TLabelOutput> StartLabelOutput(int& argc, char** argv, const TLabelOptions& options);
// The console as mac-station writes to it: nothing to do on Linux; on Windows UTF-8 and
// binary standard streams (JSON lines end in LF).
void SetUpConsole();
