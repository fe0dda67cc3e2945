#pragma once
// Which output labels go to, with the layout and the time a label may take: what
// mac-station's --label options and the window's label settings hold.
//
//   png:FOLDER  pdf:FOLDER    a file per device, FOLDER/001122AABBCD.png
//   cups:QUEUE                a print queue of the desktop's printing (CUPS)
//   zpl:HOST[:PORT]           raw ZPL to a label printer's TCP port (9100 when left out)
//   zpl:/PATH                 raw ZPL to a device file, e.g. zpl:/dev/usb/lp0
#include <string>

#include "label/LabelContent.h"
#include "label/LabelLayout.h"

enum class TLabelKind { Png, Pdf, Cups, Zpl };

struct TLabelOptions {
    TLabelKind kind = TLabelKind::Png;
    std::string target;
    TLabelLayout layout;
    int timeoutMs = 5000; // one label, from its start to its end
};

// Sets kind and target from "KIND:TARGET"; raises std::invalid_argument.
void SetLabelTarget(TLabelOptions& options, const std::string& text);

// "png:/srv/labels", as SetLabelTarget reads it.
std::string LabelTargetText(const TLabelOptions& options);

// A label's content for a device just programmed: the date of today in the layout's format.
TLabelContent LabelContentFor(const TLabelLayout& layout, const std::string& address,
                              const std::string& identity, const std::string& station);
