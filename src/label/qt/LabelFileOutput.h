#pragma once
// A label file per device in a folder, FOLDER/001122AABBCD.png or .pdf, replaced whole (a
// reprint overwrites, a crash never leaves half a file). Any thread.
#include "label/LabelLayout.h"
#include "label/LabelOutput.h"

class TLabelFileOutput : public TLabelOutput {
public:
    enum TFormat { Png, Pdf };
    TLabelFileOutput(TLabelLayout layout, std::string folder, TFormat format);
    std::string Print(const TLabelContent& content) const override;
    std::string Describe() const override;

private:
    TLabelLayout layout_;
    std::string folder_;
    TFormat format_;
};
