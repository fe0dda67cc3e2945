#pragma once
// The binding of a port client (terminal, packet detector, lamp, ...) to one port
// through its link. The client owns one of these next to its TComLink (declared after
// it), forwards its Notification to it, and reads the bound port from it.
#include "platform/Component.h"
#include "port/ComLink.h"

namespace cport {

class TCustomComPort;

class TComPortBinding {
public:
    TComPortBinding(TComponent& client, TComLink& link) : client_(client), link_(link) {}
    // Unbinds, so the link leaves the port's list before the client frees it.
    ~TComPortBinding();
    TComPortBinding(const TComPortBinding&) = delete;
    TComPortBinding& operator=(const TComPortBinding&) = delete;

    TCustomComPort* Port() const { return port_; }
    // The same port again does nothing; otherwise detach from the old port, store the new
    // one, ask it for a removal notice, attach. nullptr unbinds. Returns whether it changed.
    bool Bind(TCustomComPort* port);
    // Call from the client's Notification: unbinds when the bound port is being removed.
    // Returns whether it did.
    bool Notification(TComponent* component, TOperation operation);

private:
    TComponent& client_;
    TComLink& link_;
    TCustomComPort* port_ = nullptr;
};

} // namespace cport
