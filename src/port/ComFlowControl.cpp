/*
 * Holds the flow control settings of a port and passes changes on to it. The setters of single
 * fields go through Change, which stores a value and calls Apply only when it differs, while
 * SetFlowControl writes several fields and applies them once. Without a bound port the values are
 * merely stored. FlowControl works out the composite value from the same fields, so there is no
 * second copy to keep in step.
 */
#include "port/ComFlowControl.h"

#include "port/ComPort.h"

namespace cport {

void TComFlowControl::Assign(const TPersistent& source) {
    if (auto* other = dynamic_cast<const TComFlowControl*>(&source))
        CopyValues(*other);
    else
        TPersistent::Assign(source);
}

void TComFlowControl::CopyValues(const TComFlowControl& other) {
    // The binding in port_ is left out, because a copy must not start to drive the port of its
    // source.
    outCTSFlow_ = other.outCTSFlow_;
    outDSRFlow_ = other.outDSRFlow_;
    controlDTR_ = other.controlDTR_;
    controlRTS_ = other.controlRTS_;
    xonXoffOut_ = other.xonXoffOut_;
    xonXoffIn_ = other.xonXoffIn_;
    dsrSensitivity_ = other.dsrSensitivity_;
    txContinueOnXoff_ = other.txContinueOnXoff_;
    xonChar_ = other.xonChar_;
    xoffChar_ = other.xoffChar_;
}

void TComFlowControl::Apply() {
    if (port_) port_->ApplyLineSettings();
}

template <typename T> void TComFlowControl::Change(T& field, T value) {
    if (field == value) return;
    field = value;
    Apply();
}

void TComFlowControl::SetOutCTSFlow(bool value) {
    Change(outCTSFlow_, value);
}
void TComFlowControl::SetOutDSRFlow(bool value) {
    Change(outDSRFlow_, value);
}
void TComFlowControl::SetControlDTR(TDTRFlowControl value) {
    Change(controlDTR_, value);
}
void TComFlowControl::SetControlRTS(TRTSFlowControl value) {
    Change(controlRTS_, value);
}
void TComFlowControl::SetXonXoffOut(bool value) {
    Change(xonXoffOut_, value);
}
void TComFlowControl::SetXonXoffIn(bool value) {
    Change(xonXoffIn_, value);
}
void TComFlowControl::SetDSRSensitivity(bool value) {
    Change(dsrSensitivity_, value);
}
void TComFlowControl::SetTxContinueOnXoff(bool value) {
    Change(txContinueOnXoff_, value);
}
void TComFlowControl::SetXonChar(char value) {
    Change(xonChar_, value);
}
void TComFlowControl::SetXoffChar(char value) {
    Change(xoffChar_, value);
}

TFlowControl TComFlowControl::FlowControl() const {
    // One direction is enough to rule out hardware and none, but software needs both. With RTS
    // disabled, CTS off and Xon/Xoff on input only, the result is fcCustom. DTR and DSR play no
    // part.
    const bool xonXoff = xonXoffIn_ || xonXoffOut_;
    if (controlRTS_ == rtsHandshake && outCTSFlow_ && !xonXoff) return fcHardware;
    if (controlRTS_ == rtsDisable && !outCTSFlow_ && xonXoffIn_ && xonXoffOut_) return fcSoftware;
    if (controlRTS_ == rtsDisable && !outCTSFlow_ && !xonXoff) return fcNone;
    return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl value) {
    if (value != fcCustom) {
        // The old choice is cleared first, so a switch from hardware to software leaves no
        // handshake behind. The fields are written directly, since the setters would send each
        // half-changed state to the device.
        controlRTS_ = rtsDisable;
        outCTSFlow_ = false;
        xonXoffIn_ = false;
        xonXoffOut_ = false;
        if (value == fcHardware) {
            controlRTS_ = rtsHandshake;
            outCTSFlow_ = true;
        } else if (value == fcSoftware) {
            xonXoffIn_ = true;
            xonXoffOut_ = true;
        }
    }
    Apply();
}

} // namespace cport
