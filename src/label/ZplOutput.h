#pragma once
// Labels as raw ZPL to a label printer's TCP port or to a device file.
#include "label/LabelLayout.h"
#include "label/LabelOutput.h"

class TZplOutput : public TLabelOutput {
public:
    // target: HOST[:PORT], or a path starting with "/".
    TZplOutput(TLabelLayout layout, std::string target, int timeoutMs);
    std::string Print(const TLabelContent& content) const override;
    std::string Describe() const override;

private:
    TLabelLayout layout_;
    std::string target_;
    int timeoutMs_;
};
