#include "station/PortSettings.h"

#include "port/ComPort.h"
#include "port/ProgramSettings.h"
#include "port/SettingText.h"
#include "station/StationPort.h"

std::string StoredPortName() {
    try {
        cport::TComPort stored;
        stored.SetName(cport::kPortKey);
        stored.SetPort("");
        stored.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        return stored.Port();
    } catch (const std::exception&) {
        return ""; // the window says what is wrong with the store when it restores the port
    }
}

namespace {

int BaudIndexFor(int rate) {
    for (int b = cport::br110; b <= cport::br256000; ++b)
        if (cport::BaudRateText(cport::TBaudRate(b)) == std::to_string(rate)) return b;
    return -1;
}

} // namespace

std::string RestoreStationPort(cport::TCustomComPort& port, const TPortOverrides& o) {
    ApplyStationPortLayout(port);
    try {
        // Nothing stored: the line a first start of the window shows and stores (what is not
        // stored reads as 9600 8-N-1; the flow control stays as laid out).
        cport::TComPort stored;
        stored.SetName(port.Name());
        stored.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        port.SetPort("");
        if (!stored.Port().empty())
            port.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        else
            port.SetBaudRate(cport::br9600);
    } catch (const std::exception& e) {
        if (!o.port) return e.what();
    }
    if (o.port) port.SetPort(*o.port);
    if (port.Port().empty()) return "no port: the window has stored none and no --port was given";
    if (o.baud) {
        const int index = BaudIndexFor(*o.baud);
        if (index >= 0)
            port.SetBaudRate(cport::TBaudRate(index));
        else
            port.SetCustomBaudRate(*o.baud);
    }
    if (o.dataBits) port.SetDataBits(*o.dataBits);
    if (o.parity) port.Parity().SetBits(*o.parity);
    if (o.stopBits) port.SetStopBits(*o.stopBits);
    if (o.flow) port.FlowControl().SetFlowControl(*o.flow);
    return "";
}
