/*
 * Splits a printer address into host and port, starting from the default port and replacing it
 * when the text names one.
 */
#include "label/PrinterAddress.h"

#include "label/ELabel.h"
#include "label/RawPrinter.h"

TPrinterAddress SplitPrinterAddress(const std::string& hostPort) {
    std::string host = hostPort, port = std::to_string(kRawPrinterPort);
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) throw ELabel("\"" + hostPort + "\" is not HOST or HOST:PORT");
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        // A lone colon separates the port; a text with several, such as "::1", is kept whole as an
        // IPv6 host.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    return {host, port};
}
