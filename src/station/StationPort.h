#pragma once
// The port as the MAC writer lays it out, shared by the window and the headless station so
// that both read the same stored settings the same way.
#include <functional>
#include <optional>
#include <string>

#include "port/ComTypes.h"

namespace cport {
class TCustomComPort;
}

#include "port/ProgramSettings.h"

// Where the port's settings are stored (the registry stand-in).
inline constexpr const char* kStationSettingsPath = cport::kSettingsPath;

// 57600 8N1, no flow control, every event: the values for whatever the store does not hold.
void ApplyStationPortLayout(cport::TCustomComPort& port);

// Starts writing `data`, runs `meanwhile` while it goes out, then awaits it; returns the bytes
// written. The port's errors pass to the caller; the transfer record is released either way.
int SendAndAwait(cport::TCustomComPort& port, const std::string& data,
                 const std::function<void()>& meanwhile = {});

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
