#pragma once
// Value types shared by the port engine and its clients.
#include <cstdint>
#include <functional>
#include <string>

namespace cport {

class TCustomComPort;
class TComponent;

// clang-format off
enum TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
    br38400, br56000, br57600, br115200, br128000, br256000
};
// clang-format on
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum TComEvent { evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full };
enum TComError { ceFrame, ceRxParity, ceOverrun, ceBreak, ceIO, ceMode, ceRxOver, ceTxFull };
enum TSyncMethod { smThreadSync, smWindowSync, smNone };
enum TStoredSetting {
    BasicSettings,
    FlowSettings,
    QueueSettings,
    TimeoutSettings,
    ParitySettings,
    OtherSettings
};

// A small set over an enumeration, bit n for the n-th value, held in `Bits`.
template <typename E, typename Bits> class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> items) {
        for (E e : items)
            bits_ |= Bit(e);
    }
    static constexpr EnumSet FromBits(Bits b) {
        EnumSet s;
        s.bits_ = b;
        return s;
    }
    constexpr Bits ToBits() const { return bits_; }
    constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr EnumSet& Include(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr EnumSet& Exclude(E e) {
        bits_ &= Bits(~Bit(e));
        return *this;
    }
    constexpr bool operator==(const EnumSet&) const = default;

private:
    static constexpr Bits Bit(E e) { return Bits(Bits(1) << static_cast<int>(e)); }
    Bits bits_ = 0;
};

using TComEvents = EnumSet<TComEvent, std::uint16_t>;
using TComErrors = EnumSet<TComError, std::uint8_t>;
using TStoredSettings = EnumSet<TStoredSetting, std::uint8_t>;

// Levels of the modem input lines as LineSignals reports them.
enum TComSignal { csCTS, csDSR, csRing, csRLSD };
using TComSignals = EnumSet<TComSignal, std::uint8_t>;

inline constexpr TComEvents kAllComEvents{evRxChar, evTxEmpty, evRxFlag, evRing, evBreak,
                                          evCTS,    evDSR,     evError,  evRLSD, evRx80Full};

// Events are method references: a std::function bound to an object's method.
// Sender is always the port (or the component raising the event).
using TNotifyEvent = std::function<void(TComponent* sender)>;
using TRxCharEvent = std::function<void(TComponent* sender, int count)>;
using TRxBufEvent = std::function<void(TComponent* sender, const char* buffer, int count)>;
using TComSignalEvent = std::function<void(TComponent* sender, bool onOff)>;
using TComErrorEvent = std::function<void(TComponent* sender, TComErrors errors)>;
using TComStrEvent = std::function<void(TComponent* sender, const std::string& str)>;
using TCustPacketEvent = std::function<void(TComponent* sender, const std::string& str, int& pos)>;

} // namespace cport
