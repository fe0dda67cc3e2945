#pragma once
// The packet detector: binds to a port through a link and cuts the received bytes into
// packets by a start string (or a custom start), and a stop string, a fixed size or a
// custom stop. Complete packets go to OnPacket, bytes outside packets and a buffer that
// reached MaxBufferSize to OnDiscard. With no end condition at all (no Size, no
// StopString, no OnCustomStop) every received block goes to OnPacket at once, unchanged.
// Runs where the port delivers received data (the UI thread under smThreadSync); the
// detector raises nothing itself, and exceptions of the handlers pass out to the caller.
#include <string>

#include "platform/Component.h"
#include "port/ComLink.h"
#include "port/ComPortBinding.h"
#include "port/ComTypes.h"

namespace cport {

class TCustomComPort;

class TComDataPacket : public TComponent {
public:
    explicit TComDataPacket(TComponent* owner = nullptr);
    // Unbinds; bytes still buffered are dropped without OnDiscard.
    ~TComDataPacket() override;

    // --- Published properties.
    TCustomComPort* ComPort() const { return binding_.Port(); }
    // Binding leaves the buffer and the packet state as they are.
    void SetComPort(TCustomComPort* port) { binding_.Bind(port); }
    // Compare start and stop strings without regard to ASCII letter case; delivered bytes
    // keep their case.
    bool CaseInsensitive() const { return caseInsensitive_; }
    void SetCaseInsensitive(bool value);
    // Keep the start and stop strings in delivered packets.
    bool IncludeStrings() const { return includeStrings_; }
    void SetIncludeStrings(bool value) { includeStrings_ = value; }
    // Limit of the buffer in bytes, checked after each scan; 0 or less: no limit.
    int MaxBufferSize() const { return maxBufferSize_; }
    void SetMaxBufferSize(int value) { maxBufferSize_ = value; }
    const std::string& StartString() const { return startString_; }
    void SetStartString(const std::string& value);
    const std::string& StopString() const { return stopString_; }
    void SetStopString(const std::string& value);
    // Fixed packet length in bytes, tried before the stop string; 0 or less: not used.
    int Size() const { return size_; }
    void SetSize(int value);

    // Changing a framing setting (start, stop, size, case) with bytes buffered reports
    // them through OnDiscard and starts outside a packet again (not while loading).
    TComStrEvent OnDiscard;
    TComStrEvent OnPacket;
    // Set Pos (1-based) to where the packet starts or ends; leave it at -1 for the
    // detector's own rule; 0 or below -1: not found yet.
    TCustPacketEvent OnCustomStart;
    TCustPacketEvent OnCustomStop;

    bool InsidePacket() const { return insidePacket_; }
    const std::string& PacketBuffer() const { return packetBuffer_; }

    // A block of received bytes, as the link delivers it.
    void AcceptData(const std::string& str);
    // Reports the buffered bytes through OnDiscard and leaves the packet; nothing when empty.
    void FlushBuffer();

    void Notification(TComponent* component, TOperation operation) override;

protected:
    // Looks for packets in the buffer until no further one is complete, then applies the
    // buffer limit (also when a handler raised).
    virtual void ScanBuffer();
    virtual void FireDiscard(const std::string& str);
    virtual void FirePacket(const std::string& str);
    virtual void FireCustomStart(const std::string& str, int& pos);
    virtual void FireCustomStop(const std::string& str, int& pos);

private:
    void ReceiveLinkData(TComponent* sender, const char* buffer, int count);
    bool NeedsFraming() const;
    bool OverLimit() const;
    // 1-based position of `what` in `in`, folded as CaseInsensitive says; 0 when either is
    // empty or it does not occur.
    size_t PositionOf(const std::string& what, const std::string& in, size_t from = 0) const;
    void SeekStart();
    void SeekStop();
    void DropLeading(size_t pos);
    void CutPacket(size_t length);
    std::string TrimDelimiters(std::string str) const;
    void ChangeFraming();

    TComLink PortLink;
    TComPortBinding binding_{*this, PortLink};
    std::string startString_;
    std::string stopString_;
    int maxBufferSize_ = 1024;
    int size_ = 0;
    bool includeStrings_ = false;
    bool caseInsensitive_ = false;
    bool insidePacket_ = false;
    std::string packetBuffer_;
};

} // namespace cport
