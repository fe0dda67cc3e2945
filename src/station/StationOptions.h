#pragma once
// The command line of the headless station, mac-station. Every line setting left out keeps
// the value the window has stored; the MAC file defaults to mac.txt beside the program.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "label/LabelOptions.h"
#include "port/ComTypes.h"
#include "station/PortSettings.h"

enum class TTrigger { Enter, Now, Console };

// --port, --baud, --data-bits, --parity, --stop-bits, --flow: the port's settings over the stored ones.
struct TStationOptions : TPortOverrides {
    static constexpr size_t kMaxPorts = 16;
    std::vector<std::string> ports; // one slot each, in the order given; port is the first
    std::optional<std::string> macFile;
    std::optional<std::string> lastAddress; // narrows mac.txt's block; default: the stored one
    TTrigger trigger = TTrigger::Enter;
    std::string consolePattern; // with TTrigger::Console
    long count = 0;             // 0: no limit
    int timeoutMs = 3000;
    int retries = 0;   // a no-answer tried again on the same address this many times
    int addresses = 1; // consecutive addresses each board takes
    // The shared ledger; each left out keeps what `mac-station ledger use` stored.
    std::optional<std::string> ledger; // "none": mac.txt alone even when one is stored
    std::optional<std::string> range;
    std::optional<std::string> station;
    std::optional<int> lease;
    // The device's check against its console (TCheckSettings): --verify, --verify-timeout,
    // --identify, --quiet.
    std::string verify;
    std::string identify;
    int verifyTimeoutMs = 10000;
    std::optional<int> quietMs; // default: 2000 with --verify, else 0
    // A label for every device sent: --label KIND:TARGET, --label-set KEY=VALUE, --label-timeout MS.
    std::optional<TLabelOptions> label;
    // Each exchange's console kept in this folder (--transcripts); empty: none.
    std::string transcripts;
    // A device dialogue in place of the designed exchange (--dialogue NAME|FILE), and the
    // time limits of its steps (--step-timeout [STEP=]MS, repeatable, in order; no STEP: all).
    std::optional<std::string> dialogue;
    std::vector<std::pair<std::string, int>> stepTimeouts;
    // Scanned serials (BoardSerial.h): --scan, --serial-must-match, --rework refuse|same.
    bool scan = false;
    bool serialMustMatch = false; // the identity the console reports must be the serial
    bool reworkSame = false;      // a serial bound to one address gets it again
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Raises std::invalid_argument with a message
// that names the option and what is wrong.
TStationOptions ParseStationOptions(const std::vector<std::string>& args);

// The text of --help.
std::string StationUsage();
