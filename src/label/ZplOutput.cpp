/*
 * Turns a label's content into ZPL text and sends it raw, to a device file when the target starts
 * with a slash and to a network printer otherwise.
 */
#include "label/ZplOutput.h"

#include "label/LabelPlan.h"
#include "label/RawPrinter.h"
#include "label/Zpl.h"

TZplOutput::TZplOutput(TLabelLayout layout, std::string target, int timeoutMs)
    : layout_(std::move(layout)), target_(std::move(target)), timeoutMs_(timeoutMs) {}

std::string TZplOutput::Print(const TLabelContent& content) const {
    const std::string zpl = LabelZpl(PlanLabel(layout_, content));
    // An empty target goes to the host branch.
    if (!target_.empty() && target_.front() == '/')
        SendToPrinterFile(target_, zpl, timeoutMs_);
    else
        SendToPrinterHost(target_, zpl, timeoutMs_);
    return "ZPL to " + target_;
}

std::string TZplOutput::Describe() const {
    return "ZPL labels to " + target_;
}
