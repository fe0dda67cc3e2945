// mac-station: the MAC programming exchange without a window, for automated lines.
// See `mac-station --help`.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/LedgerAdmin.h"
#include "station/HeadlessStation.h"
#include "station/MacFile.h"
#include "station/StationOptions.h"

int main(int argc, char** argv) {
    // Before any thread starts: SIGINT and SIGTERM become events of the station's loop.
    BlockStopSignals();
    if (argc > 1 && std::string(argv[1]) == "ledger")
        return RunLedgerCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    TStationSetup setup;
    try {
        setup.options = ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "mac-station: %s\n(mac-station --help explains the options)\n", e.what());
        return kExitBadInput;
    }
    if (setup.options.help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    setup.programFolder = ProgramFolder();
    // Not destroyed: a port that Run left open, its data still going out, is closed by the
    // kernel at exit after that data has left, instead of being purged by the port's close.
    auto* station = new THeadlessStation(std::move(setup));
    const int status = station->Run();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
