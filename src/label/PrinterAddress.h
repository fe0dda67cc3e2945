#pragma once
// A printer's network address as an operator names it: "HOST" or "HOST:PORT", an IPv6
// literal in brackets ("[::1]:9100"); the port is kRawPrinterPort when none is given.
#include <string>

struct TPrinterAddress {
    std::string host;
    std::string port;
};

// Throws ELabel for a bracket without its end.
TPrinterAddress SplitPrinterAddress(const std::string& hostPort);
