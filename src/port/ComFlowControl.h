#pragma once
// Hardware and software flow control of the line, and the composite FlowControl view.
#include "platform/Persistent.h"
#include "port/ComTypes.h"

namespace cport {

class TComFlowControl : public TPersistent {
public:
    TComFlowControl() = default;
    TComFlowControl(const TComFlowControl& other) : TPersistent(other) { CopyValues(other); }
    TComFlowControl& operator=(const TComFlowControl&) = delete;
    const char* ClassName() const override { return "TComFlowControl"; }
    void Assign(const TPersistent& source) override;

    TCustomComPort* ComPort() const { return port_; }

    bool OutCTSFlow() const { return outCTSFlow_; }
    bool OutDSRFlow() const { return outDSRFlow_; }
    TDTRFlowControl ControlDTR() const { return controlDTR_; }
    TRTSFlowControl ControlRTS() const { return controlRTS_; }
    bool XonXoffOut() const { return xonXoffOut_; }
    bool XonXoffIn() const { return xonXoffIn_; }
    bool DSRSensitivity() const { return dsrSensitivity_; }
    bool TxContinueOnXoff() const { return txContinueOnXoff_; }
    char XonChar() const { return xonChar_; }
    char XoffChar() const { return xoffChar_; }
    // Each setter applies the line settings to the bound port when the value changes.
    void SetOutCTSFlow(bool value);
    void SetOutDSRFlow(bool value);
    void SetControlDTR(TDTRFlowControl value);
    void SetControlRTS(TRTSFlowControl value);
    void SetXonXoffOut(bool value);
    void SetXonXoffIn(bool value);
    void SetDSRSensitivity(bool value);
    void SetTxContinueOnXoff(bool value);
    void SetXonChar(char value);
    void SetXoffChar(char value);

    // fcHardware, fcSoftware or fcNone when RTS, CTS and Xon/Xoff match one of them exactly.
    TFlowControl FlowControl() const;
    // Sets RTS, CTS and Xon/Xoff for the value (fcCustom changes nothing), then always
    // applies the line settings.
    void SetFlowControl(TFlowControl value);

private:
    friend class TCustomComPort;
    void CopyValues(const TComFlowControl& other);
    template <typename T> void Change(T& field, T value);
    void Apply();

    TCustomComPort* port_ = nullptr;
    bool outCTSFlow_ = false;
    bool outDSRFlow_ = false;
    TDTRFlowControl controlDTR_ = dtrDisable;
    TRTSFlowControl controlRTS_ = rtsDisable;
    bool xonXoffOut_ = false;
    bool xonXoffIn_ = false;
    bool dsrSensitivity_ = false;
    bool txContinueOnXoff_ = false;
    char xonChar_ = 17;
    char xoffChar_ = 19;
};

} // namespace cport
