#pragma once
// Whether labels can go where the options send them, checked where a mistake is made (a station's
// start, "label use", the window's dialog) instead of costing every label of the line. A folder must
// be there and writable by this user. Printers (a queue, a network port, a device file) are not
// asked: one that is off at the start may be on by the first device, and one that is absent then
// costs that label only.
#include "label/LabelOptions.h"

// Raises ELabel saying what is wrong and what to do.
void CheckLabelOutput(const TLabelOptions& options);
