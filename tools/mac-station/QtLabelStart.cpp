// LabelStart.h on Linux: labels are painted with Qt, which a station needs no display for.
#include <QGuiApplication>

#include "LabelStart.h"
#include "label/qt/LabelOutputs.h"
#include "platform/RuntimeDir.h"

void CheckLabelKind(const TLabelOptions&) {}

std::shared_ptr<const TLabelOutput> StartLabelOutput(int& argc, char** argv, const TLabelOptions& options) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    cport::ProvideRuntimeDir("mac-station");
    static std::unique_ptr<QGuiApplication> gui; // lives until the program's end
    gui = std::make_unique<QGuiApplication>(argc, argv);
    return MakeLabelOutput(options);
}

void SetUpConsole() {}
