/*
 * Picks the output class for the kind in the options; for files the target is the folder, for CUPS
 * the queue, for ZPL the printer.
 */
#include "label/qt/LabelOutputs.h"

#include "label/ZplOutput.h"
#include "label/qt/CupsOutput.h"
#include "label/qt/LabelFileOutput.h"

std::shared_ptr<const TLabelOutput> MakeLabelOutput(const TLabelOptions& o) {
    switch (o.kind) {
    case TLabelKind::Png:
        return std::make_shared<TLabelFileOutput>(o.layout, o.target, TLabelFileOutput::Png);
    case TLabelKind::Pdf:
        return std::make_shared<TLabelFileOutput>(o.layout, o.target, TLabelFileOutput::Pdf);
    case TLabelKind::Cups: return std::make_shared<TCupsOutput>(o.layout, o.target);
    case TLabelKind::Zpl: return std::make_shared<TZplOutput>(o.layout, o.target, o.timeoutMs);
    }
    // Reached only by a value outside the four kinds; the caller then gets a null pointer.
    return nullptr;
}
