#pragma once
// A label laid out in printer dots: where each text line and each code goes, every code
// module a whole number of dots. The pictures (PNG, PDF, a print queue) paint it, ZPL
// places the printer's own codes at the same spots.
#include <string>
#include <vector>

#include "label/BarcodeModules.h"
#include "label/LabelContent.h"
#include "label/LabelLayout.h"

struct TPlanText {
    int x = 0, y = 0; // top left
    int height = 0;   // of a capital letter's cell
    int maxWidth = 0; // the painter narrows a longer text to fit
    bool bold = false;
    std::string text;
};

struct TPlanCode {
    int x = 0, y = 0; // top left of the first module, quiet zone outside it
    int module = 0;   // dots per module
    int height = 0;   // bar height (Code 128); the QR code is square
    TModules modules;
    int Width() const { return modules.width * module; }
    int Height() const { return modules.rows == 1 ? height : modules.rows * module; }
};

struct TLabelPlan {
    int width = 0, height = 0; // dots
    int dpi = 0;
    std::string digits;
    std::string qrText;           // LabelQrText
    std::vector<TPlanText> texts; // address first
    TPlanCode bar;                // Code 128
    TPlanCode qr;
};

// Raises ELabel when the content does not fit the layout (the message names what to change).
TLabelPlan PlanLabel(const TLabelLayout& layout, const TLabelContent& content);

// Checks that every address fits the layout: the widest Code 128 (no digit pairs) with an
// identity line. Raises ELabel as PlanLabel does.
void CheckLabelLayout(const TLabelLayout& layout);
