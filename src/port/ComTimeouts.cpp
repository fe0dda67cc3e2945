/*
 * Stores a port's timeout values. The setters share one path that keeps a new value and then has
 * the bound port, if there is one, apply its timeouts, while copying writes the fields directly
 * and applies nothing.
 */
#include "port/ComTimeouts.h"

#include "port/ComPort.h"

namespace cport {

void TComTimeouts::Assign(const TPersistent& source) {
    if (auto* other = dynamic_cast<const TComTimeouts*>(&source))
        CopyValues(*other);
    else
        TPersistent::Assign(source);
}

void TComTimeouts::CopyValues(const TComTimeouts& other) {
    // The port binding is left out of the copy: a copy-constructed object starts unbound, and an
    // assigned one keeps the port it had.
    readInterval_ = other.readInterval_;
    readTotalMultiplier_ = other.readTotalMultiplier_;
    readTotalConstant_ = other.readTotalConstant_;
    writeTotalMultiplier_ = other.writeTotalMultiplier_;
    writeTotalConstant_ = other.writeTotalConstant_;
}

void TComTimeouts::Change(int& field, int value) {
    if (field == value) return;
    field = value;
    if (port_) port_->ApplyTimeoutSettings();
}

void TComTimeouts::SetReadInterval(int value) {
    Change(readInterval_, value);
}
void TComTimeouts::SetReadTotalMultiplier(int value) {
    Change(readTotalMultiplier_, value);
}
void TComTimeouts::SetReadTotalConstant(int value) {
    Change(readTotalConstant_, value);
}
void TComTimeouts::SetWriteTotalMultiplier(int value) {
    Change(writeTotalMultiplier_, value);
}
void TComTimeouts::SetWriteTotalConstant(int value) {
    Change(writeTotalConstant_, value);
}

} // namespace cport
