#pragma once
// A component's subscription to a port: the callbacks it wants, registered with
// TCustomComPort::AttachLink. Sender is always the port; buffers are valid only during
// the call. Set OnLinkRxData before attaching and leave it while attached.
#include "port/ComTypes.h"

namespace cport {

class TComLink {
public:
    TComSignalEvent OnLinkConnection; // port opened (true) or closed (false)
    TRxBufEvent OnLinkRxData;         // a block of received bytes
    TRxBufEvent OnLinkTxData;         // bytes of a write that completed and was awaited
    TNotifyEvent OnLinkTxEmpty;
    TNotifyEvent OnLinkRxFlag;
    TComSignalEvent OnLinkCTS;
    TComSignalEvent OnLinkDSR;
    TComSignalEvent OnLinkRLSD;
    TNotifyEvent OnLinkRing;
    TComSignalEvent OnLinkTxActivity;
    TComSignalEvent OnLinkRxActivity;
};

} // namespace cport
