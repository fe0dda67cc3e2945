#pragma once
// Raw bytes to a printer: its TCP port (9100 by default, "HOST" or "HOST:PORT"; an IPv6
// literal in brackets) or a device file (/dev/usb/lp0, a FIFO). The whole send takes at
// most timeoutMs: a printer that is absent, refuses, or stalls gives an ELabel, never a
// wait without end. Any thread.
#include <string>

constexpr int kRawPrinterPort = 9100;

void SendToPrinterHost(const std::string& hostPort, const std::string& bytes, int timeoutMs);
void SendToPrinterFile(const std::string& path, const std::string& bytes, int timeoutMs);
