// LabelStart.h on Windows: ZPL to a printer's port; pictures and print queues need Qt and
// CUPS, which this build has not.
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>

#include "LabelStart.h"
#include "label/ZplOutput.h"

void CheckLabelKind(const TLabelOptions& options) {
    if (options.kind != TLabelKind::Zpl)
        throw std::invalid_argument(LabelTargetText(options) +
                                    ": the Windows build prints labels as zpl:HOST[:PORT] only (png, pdf and "
                                    "cups need Qt and CUPS, which it has not)");
}

std::shared_ptr<const TLabelOutput> StartLabelOutput(int&, char**, const TLabelOptions& options) {
    CheckLabelKind(options);
    return std::make_shared<TZplOutput>(options.layout, options.target, options.timeoutMs);
}

void SetUpConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdin), _O_BINARY); // CR LF arrives whole; the loop drops the CR
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
