#pragma once
// Where labels go, behind one interface: a file per device (PNG or PDF), a print queue, or
// raw ZPL to a label printer. Print is called on the spooler's worker thread, one label at
// a time, but an output whose Print outlived its deadline may still be running when the
// next starts: outputs keep no state between labels.
#include <string>

#include "label/LabelContent.h"

class TLabelOutput {
public:
    virtual ~TLabelOutput() = default;
    // Makes and delivers one label; returns where it went, for the log. Raises ELabel.
    virtual std::string Print(const TLabelContent& content) const = 0;
    // "PNG files in /srv/labels", for the log at start.
    virtual std::string Describe() const = 0;
};
