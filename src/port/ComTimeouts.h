#pragma once
// The port's timeouts in milliseconds; -1 stands for "no limit / return at once" as the
// device understands it (see the COMMTIMEOUTS builder).
#include "platform/Persistent.h"

namespace cport {

class TCustomComPort;

class TComTimeouts : public TPersistent {
public:
    TComTimeouts() = default;
    TComTimeouts(const TComTimeouts& other) : TPersistent(other) { CopyValues(other); }
    TComTimeouts& operator=(const TComTimeouts&) = delete;
    const char* ClassName() const override { return "TComTimeouts"; }
    void Assign(const TPersistent& source) override;

    TCustomComPort* ComPort() const { return port_; }

    int ReadInterval() const { return readInterval_; }
    int ReadTotalMultiplier() const { return readTotalMultiplier_; }
    int ReadTotalConstant() const { return readTotalConstant_; }
    int WriteTotalMultiplier() const { return writeTotalMultiplier_; }
    int WriteTotalConstant() const { return writeTotalConstant_; }
    // Each setter applies the timeouts to the bound port when the value changes.
    void SetReadInterval(int value);
    void SetReadTotalMultiplier(int value);
    void SetReadTotalConstant(int value);
    void SetWriteTotalMultiplier(int value);
    void SetWriteTotalConstant(int value);

private:
    friend class TCustomComPort;
    void CopyValues(const TComTimeouts& other);
    void Change(int& field, int value);

    TCustomComPort* port_ = nullptr;
    int readInterval_ = -1;
    int readTotalMultiplier_ = 0;
    int readTotalConstant_ = 0;
    int writeTotalMultiplier_ = 100;
    int writeTotalConstant_ = 1000;
};

} // namespace cport
