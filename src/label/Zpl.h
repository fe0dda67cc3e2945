#pragma once
// A label in ZPL, the language of industrial label printers: the texts with the printer's
// scalable font, and the codes with the printer's own ^BC (Code 128) and ^BQ (QR code),
// placed where the picture has them; both codes carry the twelve digits in ^FD.
#include <string>

#include "label/LabelPlan.h"

std::string LabelZpl(const TLabelPlan& plan);
