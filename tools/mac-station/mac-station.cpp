// mac-station: the MAC programming exchange without a window, for automated lines.
// See `mac-station --help`.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <memory>

#include "label/qt/LabelOutputs.h"
#include "ledger/LedgerAdmin.h"
#include "station/HeadlessStation.h"
#include "station/LabelReprint.h"
#include "station/MacFile.h"
#include "station/StationOptions.h"

int main(int argc, char** argv) {
    // Before any thread starts: SIGINT and SIGTERM become events of the station's loop.
    BlockStopSignals();
    if (argc > 1 && std::string(argv[1]) == "ledger")
        return RunLedgerCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    // mac-station label ADDRESS [options]: a label printed again.
    const bool reprint = argc > 1 && std::string(argv[1]) == "label";
    if (reprint && argc < 3) {
        std::fprintf(stderr,
                     "mac-station: label needs an ADDRESS\n(mac-station --help explains the options)\n");
        return kExitBadInput;
    }
    TStationSetup setup;
    try {
        setup.options = ParseStationOptions(std::vector<std::string>(argv + (reprint ? 3 : 1), argv + argc));
        if (reprint && !setup.options.label) throw std::invalid_argument("label needs --label KIND:TARGET");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "mac-station: %s\n(mac-station --help explains the options)\n", e.what());
        return kExitBadInput;
    }
    if (setup.options.help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    setup.programFolder = ProgramFolder();
    // Labels are painted with Qt; a station needs no display for that.
    std::unique_ptr<QGuiApplication> gui;
    if (setup.options.label) {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
        gui = std::make_unique<QGuiApplication>(argc, argv);
        setup.labels = MakeLabelOutput(*setup.options.label);
    }
    if (reprint) {
        const int status = ReprintLabel(argv[2], setup.options, setup.programFolder, setup.labels, stderr);
        std::fflush(stderr);
        std::_Exit(status);
    }
    // Not destroyed: a port that Run left open, its data still going out, is closed by the
    // kernel at exit after that data has left, instead of being purged by the port's close.
    auto* station = new THeadlessStation(std::move(setup));
    const int status = station->Run();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
