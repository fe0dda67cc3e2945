#include "port/ComPortBinding.h"

#include "port/ComPort.h"

namespace cport {

TComPortBinding::~TComPortBinding() {
    // A destructor must not throw; the link is registered whenever a port is bound.
    try {
        Bind(nullptr);
    } catch (...) {
    }
}

bool TComPortBinding::Bind(TCustomComPort* port) {
    if (port == port_) return false;
    if (port_) port_->DetachLink(&link_);
    port_ = port;
    if (port_) {
        port_->FreeNotification(&client_);
        port_->AttachLink(&link_);
    }
    return true;
}

bool TComPortBinding::Notification(TComponent* component, TOperation operation) {
    if (operation != TOperation::opRemove || !port_ || component != static_cast<TComponent*>(port_))
        return false;
    Bind(nullptr);
    return true;
}

} // namespace cport
