#pragma once
// The output the options name. PNG, PDF and print queues paint with Qt: the program needs
// a QGuiApplication (offscreen will do) before the first label.
#include <memory>

#include "label/LabelOptions.h"
#include "label/LabelOutput.h"

std::shared_ptr<const TLabelOutput> MakeLabelOutput(const TLabelOptions& options);
