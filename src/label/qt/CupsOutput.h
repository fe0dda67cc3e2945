#pragma once
// Labels to a print queue of the desktop's printing (CUPS), through Qt's print support:
// one job per label, a page the label's size. The print support hands the job over when
// painting ends and keeps the answer to itself; the CUPS library keeps it for the thread,
// and a refusal is reported from there. A server that does not answer holds the thread:
// the spooler's time limit covers that.
#include "label/LabelLayout.h"
#include "label/LabelOutput.h"

class TCupsOutput : public TLabelOutput {
public:
    TCupsOutput(TLabelLayout layout, std::string queue);
    std::string Print(const TLabelContent& content) const override;
    std::string Describe() const override;

private:
    TLabelLayout layout_;
    std::string queue_;
};
