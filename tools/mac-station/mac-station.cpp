// mac-station: the MAC programming exchange without a window, for automated lines.
// See `mac-station --help`.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <memory>

#include "LabelStart.h"
#include "device/SerialDevice.h"
#include "label/LabelOutputCheck.h"
#include "label/LabelSettings.h"
#include "ledger/LedgerAdmin.h"
#include "platform/ProgramVersion.h"
#include "station/FindCommand.h"
#include "station/HeadlessStation.h"
#include "station/LabelReprint.h"
#include "station/MacFile.h"
#include "station/ReportCommand.h"
#include "station/StationOptions.h"

int main(int argc, char** argv) {
    // Before any thread starts: SIGINT and SIGTERM become events of the station's loop.
    BlockStopSignals();
    SetUpConsole();
    if (argc > 1 && std::string(argv[1]) == "ledger")
        return RunLedgerCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    if (argc > 1 && std::string(argv[1]) == "find")
        return RunFindCommand(std::vector<std::string>(argv + 2, argv + argc), ProgramFolder(), std::cout,
                              std::cerr);
    if (argc > 1 && std::string(argv[1]) == "report")
        return RunReportCommand(std::vector<std::string>(argv + 2, argv + argc), ProgramFolder(), std::cout,
                                std::cerr);
    // mac-station label use KIND:TARGET|none [--label-set ...]: what the window and stations print.
    if (argc > 2 && std::string(argv[1]) == "label" && std::string(argv[2]) == "use") {
        try {
            std::optional<TLabelOptions> label;
            const std::vector<std::string> rest(argv + 3, argv + argc);
            // --help or --version anywhere answers, whatever else is there.
            TStationOptions asked;
            for (const std::string& a : rest)
                if (a == "--help" || a == "-h" || a == "--version") asked = ParseStationOptions({a});
            if (asked.help || asked.version) {
                std::fputs(asked.version ? cport::VersionLine("mac-station").c_str() : StationUsage().c_str(),
                           stdout);
                return 0;
            }
            if (argc < 4) throw std::invalid_argument("label use needs KIND:TARGET or none");
            if (std::string(argv[3]) != "none") {
                std::vector<std::string> args = {"--label", argv[3]};
                args.insert(args.end(), argv + 4, argv + argc);
                label = ParseStationOptions(args).label;
                CheckLabelKind(*label);
                CheckLabelOutput(*label);
            }
            StoreLabelSettings(label);
            std::fprintf(stderr, "mac-station: labels: %s\n",
                         label ? LabelTargetText(*label).c_str() : "none");
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mac-station: %s\n", e.what());
            return kExitBadInput;
        }
    }
    // mac-station label ADDRESS [options]: a label printed again.
    const bool reprint = argc > 1 && std::string(argv[1]) == "label";
    const bool asking = argc > 2 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h" ||
                                     std::string(argv[2]) == "--version");
    if (reprint && argc < 3) {
        std::fprintf(stderr,
                     "mac-station: label needs an ADDRESS\n(mac-station --help explains the options)\n");
        return kExitBadInput;
    }
    TStationSetup setup;
    try {
        setup.options = ParseStationOptions(
            std::vector<std::string>(argv + (reprint && !asking ? 3 : 1 + reprint), argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "mac-station: %s\n(mac-station --help explains the options)\n", e.what());
        return kExitBadInput;
    }
    if (setup.options.version) {
        std::fputs(cport::VersionLine("mac-station").c_str(), stdout);
        return 0;
    }
    if (setup.options.help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    // A name that is no path is looked for in /dev (COM<n> as ttyS<n-1>): said, so that a typo shows.
    if (setup.options.port && cport::DevicePathFor(*setup.options.port) != *setup.options.port)
        std::fprintf(stderr, "mac-station: --port %s is %s\n", setup.options.port->c_str(),
                     cport::DevicePathFor(*setup.options.port).c_str());
    setup.programFolder = ProgramFolder();
    if (!setup.options.label) {
        try {
            setup.options.label = LoadLabelSettings();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mac-station: error: the stored label settings: %s\n", e.what());
            return kExitBadInput;
        }
    }
    if (setup.options.label) try {
            CheckLabelKind(*setup.options.label);
            CheckLabelOutput(*setup.options.label);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mac-station: error: labels: %s\n", e.what());
            return kExitBadInput;
        }
    if (reprint && !setup.options.label) {
        std::fprintf(stderr,
                     "mac-station: label needs --label KIND:TARGET (or labels stored with label use)\n");
        return kExitBadInput;
    }
    if (setup.options.label) setup.labels = StartLabelOutput(argc, argv, *setup.options.label);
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
