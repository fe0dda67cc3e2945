#pragma once
// Parity of the line and what happens to a byte received with a parity error.
#include "platform/Persistent.h"
#include "port/ComTypes.h"

namespace cport {

class TComParity : public TPersistent {
public:
    TComParity() = default;
    TComParity(const TComParity& other) : TPersistent(other) { CopyValues(other); }
    TComParity& operator=(const TComParity&) = delete;
    const char* ClassName() const override { return "TComParity"; }
    void Assign(const TPersistent& source) override;

    TCustomComPort* ComPort() const { return port_; }

    TParityBits Bits() const { return bits_; }
    bool Check() const { return check_; }
    bool Replace() const { return replace_; }
    char ReplaceChar() const { return replaceChar_; }
    // Each setter applies the line settings to the bound port when the value changes.
    void SetBits(TParityBits value);
    void SetCheck(bool value);
    void SetReplace(bool value);
    void SetReplaceChar(char value);

private:
    friend class TCustomComPort;
    void CopyValues(const TComParity& other);
    template <typename T> void Change(T& field, T value);

    TCustomComPort* port_ = nullptr;
    TParityBits bits_ = prNone;
    bool check_ = false;
    bool replace_ = false;
    char replaceChar_ = 0;
};

} // namespace cport
