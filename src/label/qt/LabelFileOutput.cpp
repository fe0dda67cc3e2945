/*
 * Writes each label to a PNG or PDF file named after its digits. Both formats are painted from the
 * same plan into a QSaveFile, which puts the file in place only at commit. An exception before
 * that leaves an earlier file of the same name untouched.
 */
#include "label/qt/LabelFileOutput.h"

#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>

#include "label/ELabel.h"
#include "label/LabelPlan.h"
#include "label/qt/LabelPainter.h"

namespace {

// The device must be open already. With the resolution set to the plan's, one painter unit is one
// plan dot and no scaling is needed; page and resolution are set before begin, which starts the
// first page.
void PaintPdf(QIODevice& device, const TLabelLayout& layout, const TLabelPlan& plan,
              const std::string& title) {
    QPdfWriter pdf(&device);
    pdf.setResolution(plan.dpi);
    pdf.setPageSize(QPageSize(QSizeF(layout.widthMm, layout.heightMm), QPageSize::Millimeter,
                              QStringLiteral("label"), QPageSize::ExactMatch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setTitle(QString::fromStdString(title));
    pdf.setCreator(QStringLiteral("mac-writer"));
    QPainter painter;
    if (!painter.begin(&pdf)) throw ELabel("cannot start a PDF");
    PaintLabel(painter, plan, QString::fromStdString(layout.font));
    // Ending the painter completes the PDF, which has to happen before the caller commits the
    // file.
    painter.end();
}

} // namespace

TLabelFileOutput::TLabelFileOutput(TLabelLayout layout, std::string folder, TFormat format)
    : layout_(std::move(layout)), folder_(std::move(folder)), format_(format) {}

std::string TLabelFileOutput::Print(const TLabelContent& content) const {
    const TLabelPlan plan = PlanLabel(layout_, content);
    // The folder "out" gives "out/" plus the digits, "out/" gets no second slash, and an empty
    // folder gives a path relative to the working directory.
    const std::string path = folder_ + (folder_.empty() || folder_.back() == '/' ? "" : "/") +
                             content.digits + (format_ == Png ? ".png" : ".pdf");
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        throw ELabel("cannot write " + path + ": " + file.errorString().toStdString());
    if (format_ == Png) {
        if (!LabelImage(plan, QString::fromStdString(layout_.font)).save(&file, "PNG"))
            throw ELabel("cannot write " + path + ": " + file.errorString().toStdString());
    } else {
        PaintPdf(file, layout_, plan, "label " + content.digits);
    }
    if (!file.commit()) throw ELabel("cannot write " + path + ": " + file.errorString().toStdString());
    return path;
}

std::string TLabelFileOutput::Describe() const {
    return std::string(format_ == Png ? "PNG" : "PDF") + " labels in " + folder_;
}
