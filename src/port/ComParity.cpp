/*
 * Stores the parity settings of a port: a setter that changes a value has the bound port send its
 * line settings again, while Assign only copies and leaves that to its caller.
 */
#include "port/ComParity.h"

#include "port/ComPort.h"

namespace cport {

void TComParity::Assign(const TPersistent& source) {
    if (auto* other = dynamic_cast<const TComParity*>(&source))
        CopyValues(*other);
    else
        TPersistent::Assign(source);
}

void TComParity::CopyValues(const TComParity& other) {
    // The binding in port_ belongs to the object and not to its value, so it is not copied.
    bits_ = other.bits_;
    check_ = other.check_;
    replace_ = other.replace_;
    replaceChar_ = other.replaceChar_;
}

template <typename T> void TComParity::Change(T& field, T value) {
    if (field == value) return;
    field = value;
    if (port_) port_->ApplyLineSettings();
}

void TComParity::SetBits(TParityBits value) {
    Change(bits_, value);
}
void TComParity::SetCheck(bool value) {
    Change(check_, value);
}
void TComParity::SetReplace(bool value) {
    Change(replace_, value);
}
void TComParity::SetReplaceChar(char value) {
    Change(replaceChar_, value);
}

} // namespace cport
