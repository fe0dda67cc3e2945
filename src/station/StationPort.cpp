#include "station/StationPort.h"

#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/Transfer.h"

void ApplyStationPortLayout(cport::TCustomComPort& port) {
    port.SetBaudRate(cport::br57600);
    port.Parity().SetBits(cport::prNone);
    port.SetStopBits(cport::sbOneStopBit);
    port.SetDataBits(cport::dbEight);
    port.SetEvents(cport::kAllComEvents);
    cport::TComFlowControl& flow = port.FlowControl();
    flow.SetOutCTSFlow(false);
    flow.SetOutDSRFlow(false);
    flow.SetControlDTR(cport::dtrDisable);
    flow.SetControlRTS(cport::rtsDisable);
    flow.SetXonXoffOut(false);
    flow.SetXonXoffIn(false);
}

int SendAndAwait(cport::TCustomComPort& port, const std::string& data,
                 const std::function<void()>& meanwhile) {
    struct Record {
        cport::TransferRecord* p = nullptr;
        Record() { cport::CreateTransfer(p); }
        ~Record() { cport::ReleaseTransfer(p); }
    } record;
    port.SendBufferAsync(data.data(), int(data.size()), record.p);
    if (meanwhile) meanwhile();
    return port.AwaitTransfer(record.p);
}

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
        // Nothing stored reads as empty texts, which parse to 9600: without a stored port
        // the layout's values stay (57600 8-N-1).
        cport::TComPort stored;
        stored.SetName(port.Name());
        stored.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        port.SetPort("");
        if (!stored.Port().empty()) port.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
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
