/*
 * Draws a label plan with any QPainter, in whole plan dots. LabelImage wraps the same painting in
 * an image, so a picture and a print share one layout.
 */
#include "label/qt/LabelPainter.h"

#include <QFontMetrics>

namespace {

void PaintModules(QPainter& painter, const TPlanCode& code) {
    for (int y = 0; y < code.modules.rows; ++y) {
        const int top = code.y + y * code.module;
        // A code with a single row is a bar code, whose bars take the full height; otherwise a
        // module is square.
        const int height = code.modules.rows == 1 ? code.height : code.module;
        // A run of dark modules is one rectangle, so no seam can open between them.
        for (int x = 0; x < code.modules.width;) {
            if (!code.modules.At(x, y)) {
                ++x;
                continue;
            }
            // With x 10 and module 3, dark modules 2 to 4 end at 5 and give a rectangle from 16, 9
            // dots wide.
            int end = x;
            while (end < code.modules.width && code.modules.At(end, y))
                ++end;
            painter.fillRect(QRect(code.x + x * code.module, top, (end - x) * code.module, height),
                             Qt::black);
            x = end;
        }
    }
}

} // namespace

void PaintLabel(QPainter& painter, const TLabelPlan& plan, const QString& fontFamily) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, plan.width, plan.height), Qt::white);
    painter.setPen(Qt::black);
    for (const TPlanText& t : plan.texts) {
        QFont font(fontFamily);
        font.setPixelSize(t.height);
        font.setBold(t.bold);
        const QString text = QString::fromStdString(t.text);
        const int wide = QFontMetrics(font).horizontalAdvance(text);
        // Text too wide is shrunk in proportion: height 40, limit 300 and width 400 give 30. A
        // pixel size must be above zero, hence the lower bound of 1.
        if (wide > t.maxWidth) font.setPixelSize(std::max(1, t.height * t.maxWidth / wide));
        painter.setFont(font);
        painter.drawText(QRect(t.x, t.y, t.maxWidth, t.height), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    PaintModules(painter, plan.bar);
    PaintModules(painter, plan.qr);
}

QImage LabelImage(const TLabelPlan& plan, const QString& fontFamily) {
    // The new image's pixels are uninitialised; the white ground in PaintLabel fills them.
    QImage image(plan.width, plan.height, QImage::Format_Grayscale8);
    // Dots per inch to dots per metre, rounded: 300 dpi gives 11811.
    const int perMetre = int(plan.dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(perMetre);
    image.setDotsPerMeterY(perMetre);
    QPainter painter(&image);
    PaintLabel(painter, plan, fontFamily);
    return image;
}
