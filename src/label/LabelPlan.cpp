/*
 * Works out in printer dots where everything on a label goes, without drawing it. The QR code is
 * placed first, at the top right, because its left edge limits the text lines; the Code 128 goes
 * below whichever of the two reaches lower. Only then is the fit checked, so the errors can quote
 * the space needed.
 */
#include "label/LabelPlan.h"

#include <algorithm>

#include "label/ELabel.h"

namespace {

std::string Mm(const TLabelLayout& l, int dots) {
    // Adding 0.5 before the cut rounds to whole millimetres: 400 dots at 203 dpi are 50.05, shown
    // as "50 mm".
    return std::to_string(int(dots * 25.4 / l.dpi + 0.5)) + " mm";
}

} // namespace

TLabelPlan PlanLabel(const TLabelLayout& l, const TLabelContent& content) {
    TLabelPlan p;
    p.width = l.Dots(l.widthMm);
    p.height = l.Dots(l.heightMm);
    p.dpi = l.dpi;
    p.digits = content.digits;
    const int margin = l.Dots(l.marginMm);
    const int gap = std::max(2, l.Dots(0.5));

    p.qrText = LabelQrText(content);
    p.qr.modules = QrModules(p.qrText);
    p.qr.module = l.qrModuleDots;
    const int qrQuiet = kQrQuiet * p.qr.module;
    // Counted from the right edge inwards: margin, quiet zone, then the code itself.
    p.qr.x = p.width - margin - qrQuiet - p.qr.Width();
    p.qr.y = margin + qrQuiet;

    // The texts stand left of the QR code, the address first.
    const int textRight = p.qr.x - qrQuiet;
    int y = margin;
    // Each call moves y down, so after the last line it marks where the free space below the texts
    // begins.
    auto line = [&](const std::string& text, int height, bool bold) {
        p.texts.push_back({margin, y, height, textRight - margin, bold, text});
        y += height + gap;
    };
    line(LabelAddressText(content.digits, l.separator), l.Dots(l.addressMm), true);
    if (content.addresses > 1)
        line(std::to_string(content.addresses) + " addresses", l.Dots(l.textMm), false);
    // A serial the console reported as the identity too is said once.
    if (!content.identity.empty() && content.identity != content.serial)
        line(l.identityPrefix + content.identity, l.Dots(l.textMm), false);
    if (!content.serial.empty()) line(l.serialPrefix + content.serial, l.Dots(l.textMm), false);
    if (!content.station.empty()) line(l.stationPrefix + content.station, l.Dots(l.textMm), false);
    if (!content.date.empty()) line(content.date, l.Dots(l.textMm), false);

    // The Code 128 runs across the whole label below both.
    p.bar.modules = Code128Modules(content.digits);
    p.bar.module = l.barModuleDots;
    p.bar.height = l.Dots(l.barHeightMm);
    const int barQuiet = kCode128Quiet * p.bar.module;
    p.bar.x = margin + barQuiet;
    p.bar.y = std::max(y, p.qr.y + p.qr.Height() + qrQuiet / 2) + gap;

    // The address needs a width of at least four times its height: 3 mm at 203 dpi is 24 dots, so
    // 96 dots.
    if (textRight - margin < l.Dots(l.addressMm) * 4)
        throw ELabel("the label is too narrow for the address beside the QR code: make it wider or the "
                     "QR modules smaller (qr-module)");
    // The right quiet zone must fit inside the margin as well, or a reader could miss the end of
    // the code.
    if (p.bar.x + p.bar.Width() + barQuiet > p.width - margin)
        throw ELabel("the Code 128 of " + content.digits + " needs " +
                     Mm(l, p.bar.Width() + 2 * barQuiet + 2 * margin) + " across, the label is " +
                     Mm(l, p.width) + " wide: make it wider or the bars narrower (bar-module)");
    if (p.bar.y + p.bar.height > p.height - margin)
        throw ELabel("the label is too low for its lines, QR code and Code 128: " +
                     Mm(l, p.bar.y + p.bar.height + margin) + " needed, " + Mm(l, p.height) +
                     " there: make it taller, or the texts or bars lower");
    return p;
}

// Plans a sample label and drops the result; what counts is whether PlanLabel raises ELabel.
void CheckLabelLayout(const TLabelLayout& layout) {
    // Letters cannot pair up in Code 128's digit set: twelve of them make the widest code.
    PlanLabel(layout, {"ABCDEFABCDEF", "IDENTITY", "station", "2026-12-31"});
}
