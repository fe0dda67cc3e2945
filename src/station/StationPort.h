#pragma once
// The port as the MAC writer lays it out, shared by the window and the headless station so
// that both read the same stored settings the same way.
#include <functional>
#include <string>

namespace cport {
class TCustomComPort;
}

// Where the port's settings are stored (the registry stand-in).
extern const char* const kStationSettingsPath;

// 57600 8N1, no flow control, every event: the values for whatever the store does not hold.
void ApplyStationPortLayout(cport::TCustomComPort& port);

// Starts writing `data`, runs `meanwhile` while it goes out, then awaits it; returns the bytes
// written. The port's errors pass to the caller; the transfer record is released either way.
int SendAndAwait(cport::TCustomComPort& port, const std::string& data,
                 const std::function<void()>& meanwhile = {});
