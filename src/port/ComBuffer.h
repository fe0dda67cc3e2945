#pragma once
// Sizes of the driver's input and output queues, in bytes.
#include "platform/Persistent.h"

namespace cport {

class TCustomComPort;

class TComBuffer : public TPersistent {
public:
    TComBuffer() = default;
    TComBuffer(const TComBuffer& other) : TPersistent(other) { CopyValues(other); }
    TComBuffer& operator=(const TComBuffer&) = delete;
    const char* ClassName() const override { return "TComBuffer"; }
    void Assign(const TPersistent& source) override;

    TCustomComPort* ComPort() const { return port_; }

    int InputSize() const { return inputSize_; }
    int OutputSize() const { return outputSize_; }
    // A positive odd size is lowered by one (queues come in even sizes); a changed size
    // is applied to the bound port.
    void SetInputSize(int value);
    void SetOutputSize(int value);

private:
    friend class TCustomComPort;
    void CopyValues(const TComBuffer& other);
    void Change(int& field, int value);

    TCustomComPort* port_ = nullptr;
    int inputSize_ = 1024;
    int outputSize_ = 1024;
};

} // namespace cport
