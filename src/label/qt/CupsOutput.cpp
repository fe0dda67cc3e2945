/*
 * Prints one label as one job on a named CUPS queue, by painting the plan onto a QPrinter. The
 * queue is checked first, then page and resolution are set, and only then does painting begin. A
 * failure at any of these checks becomes an ELabel that names the queue.
 */
#include "label/qt/CupsOutput.h"

#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cups/cups.h>

#include "label/ELabel.h"
#include "label/LabelPlan.h"
#include "label/qt/LabelPainter.h"

TCupsOutput::TCupsOutput(TLabelLayout layout, std::string queue)
    : layout_(std::move(layout)), queue_(std::move(queue)) {}

std::string TCupsOutput::Print(const TLabelContent& content) const {
    const TLabelPlan plan = PlanLabel(layout_, content);
    // An unknown name would leave the printer on the default queue.
    const QString name = QString::fromStdString(queue_);
    if (QPrinterInfo::printerInfo(name).isNull())
        throw ELabel("there is no print queue \"" + queue_ + "\" (or no print server)");
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(name);
    // With no usable queue QPrinter can switch to writing a PDF, so the output format is checked
    // along with the name.
    if (!printer.isValid() || printer.printerName() != name ||
        printer.outputFormat() != QPrinter::NativeFormat)
        throw ELabel("there is no print queue \"" + queue_ + "\" (or no print server)");
    printer.setFullPage(true);
    // ExactMatch keeps Qt from swapping the label's size for a similar standard one.
    printer.setPageSize(QPageSize(QSizeF(layout_.widthMm, layout_.heightMm), QPageSize::Millimeter,
                                  QStringLiteral("label"), QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    printer.setResolution(plan.dpi);
    printer.setDocName(QStringLiteral("label %1").arg(QString::fromStdString(content.digits)));
    QPainter painter;
    if (!painter.begin(&printer)) throw ELabel("cannot start a print job on \"" + queue_ + "\"");
    // The printer may not take the plan's resolution: its dots are scaled onto the page.
    const double scale = double(printer.resolution()) / plan.dpi;
    // A plan at 203 dpi on a printer at 600 gives a scale of about 2.96, so 203 plan dots still
    // cover one inch.
    painter.scale(scale, scale);
    PaintLabel(painter, plan, QString::fromStdString(layout_.font));
    if (!painter.end()) throw ELabel("the print job on \"" + queue_ + "\" failed");
    // Successful statuses are the low values, up to this one; ignored or substituted attributes
    // count as success too.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw ELabel("the print queue \"" + queue_ + "\" refused the label: " + cupsLastErrorString());
    return "print queue " + queue_;
}

std::string TCupsOutput::Describe() const {
    return "labels to the print queue " + queue_;
}
