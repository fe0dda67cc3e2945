/*
 * Sets a serial port to fixed defaults, and sends data while a caller's function runs between the
 * start of the write and the wait for its end.
 */
#include "station/StationPort.h"

#include "port/ComPort.h"
#include "port/ProgramSettings.h"
#include "port/Transfer.h"

const char* const kStationSettingsPath = cport::kSettingsPath;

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
    // The default argument is an empty function, and calling one throws std::bad_function_call,
    // hence the test. It runs after the write has started, so an error in starting it skips this
    // call.
    if (meanwhile) meanwhile();
    return port.AwaitTransfer(record.p);
}
