#pragma once
// The station's port settings: what the window stored, and what a front end sets over them.
#include <optional>
#include <string>

#include "port/ComTypes.h"

namespace cport {
class TCustomComPort;
}

// The port name the settings store holds; empty when none or unreadable.
std::string StoredPortName();

// What a front end sets over the stored port settings (mac-station's options).
struct TPortOverrides {
    std::optional<std::string> port;
    std::optional<int> baud; // a rate of the port's table, or any other as a custom rate
    std::optional<cport::TDataBits> dataBits;
    std::optional<cport::TParityBits> parity;
    std::optional<cport::TStopBits> stopBits;
    std::optional<cport::TFlowControl> flow;
};

// The station's port: the layout's values, the window's stored settings over them when it
// has stored a port, then the overrides. Returns what stops it ("" when none): a damaged
// store without an overriding port, or no port at all.
std::string RestoreStationPort(cport::TCustomComPort& port, const TPortOverrides& overrides);
