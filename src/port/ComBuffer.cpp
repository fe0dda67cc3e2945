/*
 * Keeps a port's two queue sizes and has the port apply them when a setter changes one; assigning
 * copies both without telling the port.
 */
#include "port/ComBuffer.h"

#include "port/ComPort.h"

namespace cport {

void TComBuffer::Assign(const TPersistent& source) {
    if (auto* other = dynamic_cast<const TComBuffer*>(&source))
        CopyValues(*other);
    else
        TPersistent::Assign(source);
}

void TComBuffer::CopyValues(const TComBuffer& other) {
    inputSize_ = other.inputSize_;
    outputSize_ = other.outputSize_;
}

void TComBuffer::Change(int& field, int value) {
    if (field == value) return;
    field = value;
    // Odd sizes are rounded down to even ones: 1025 becomes 1024.
    if (field > 0 && field % 2 == 1) --field;
    if (port_) port_->ApplyQueueSizes();
}

void TComBuffer::SetInputSize(int value) {
    Change(inputSize_, value);
}
void TComBuffer::SetOutputSize(int value) {
    Change(outputSize_, value);
}

} // namespace cport
