#include "station/StationPort.h"

#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/Transfer.h"

const char* const kStationSettingsPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";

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

void SetStationRate(cport::TCustomComPort& port, int rate) {
    for (int b = cport::br110; b <= cport::br256000; ++b)
        if (cport::BaudRateText(cport::TBaudRate(b)) == std::to_string(rate)) {
            port.SetBaudRate(cport::TBaudRate(b));
            return;
        }
    port.BeginChanges();
    port.SetCustomBaudRate(rate);
    port.SetBaudRate(cport::brCustom);
    port.EndChanges();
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
