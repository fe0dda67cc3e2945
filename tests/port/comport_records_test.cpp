/*
 * Checks how the settings of a port become the two device records, the Dcb and the CommTimeouts,
 * without the port ever being connected. The tests set properties on a TComPort, call BuildDcb or
 * BuildCommTimeouts and compare the returned record with literal values. Apart from the test of
 * the defaults they are table driven: a row pairs settings with what the record must then hold,
 * and one loop runs the rows.
 */
#include <gtest/gtest.h>

#include <functional>

#include "port/ComPort.h"

using namespace cport;

// The record of an untouched port is the baseline for the tables below. Its Flags hold fBinary
// alone, so a row that compares the whole Flags word also shows that its setting switched on no
// other bit.
TEST(DeviceRecords, DcbWithDefaults) {
    TComPort port;
    const Dcb d = port.BuildDcb();
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.Flags, dcb::fBinary);
    // Both limits are a quarter of the input buffer size, which is 1024 by default: 1024 / 4 =
    // 256. The InputSize rows further down follow the same rule: 1030 / 4 is cut to 257, and
    // 400000 / 4 = 100000 does not fit in 16 bits, so 100000 - 65536 = 34464 is what stays.
    EXPECT_EQ(d.XonLim, 256);
    EXPECT_EQ(d.XoffLim, 256);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    // 17 and 19 are the ASCII control codes DC1 and DC3, the customary XON and XOFF characters.
    // They are in the record although software flow control is off.
    EXPECT_EQ(d.XonChar, 17);
    EXPECT_EQ(d.XoffChar, 19);
    EXPECT_EQ(d.ErrorChar, 0);
    EXPECT_EQ(d.EofChar, 0);
    EXPECT_EQ(d.EvtChar, 0);
    EXPECT_EQ(d.wReserved, 0);
    EXPECT_EQ(d.wReserved1, 0);
}

TEST(DeviceRecords, BaudRates) {
    const std::pair<TBaudRate, std::uint32_t> rates[] = {
        {br110, 110},     {br300, 300},     {br600, 600},       {br1200, 1200},     {br2400, 2400},
        {br4800, 4800},   {br9600, 9600},   {br14400, 14400},   {br19200, 19200},   {br38400, 38400},
        {br56000, 56000}, {br57600, 57600}, {br115200, 115200}, {br128000, 128000}, {br256000, 256000},
    };
    TComPort port;
    // The custom rate is stored first, while a named rate is still selected. The loop then shows
    // that it does not leak into any named rate; it counts once brCustom is chosen.
    port.SetCustomBaudRate(250000);
    for (auto [rate, number] : rates) {
        port.SetBaudRate(rate);
        EXPECT_EQ(port.BuildDcb().BaudRate, number) << rate;
    }
    port.SetBaudRate(brCustom);
    EXPECT_EQ(port.BuildDcb().BaudRate, 250000u);
}

// A setting may touch more of the record than the field it is named after, so rows for single
// flags compare the whole Flags word. Rows that test one decoded field say nothing about the other
// bits.
TEST(DeviceRecords, DcbFieldForEachSetting) {
    struct Case {
        const char* name;
        std::function<void(TCustomComPort&)> set;
        // Answers for the record as a whole, so a failure reports the name of the row but not
        // which part of the condition was false.
        std::function<bool(const Dcb&)> holds;
    };
    // DTR and RTS modes are two-bit fields, at bits 4-5 and 12-13 of Flags, and are read through
    // DtrControl and RtsControl. The enable rows also mask their field out, with 0x30 or 0x3000,
    // and expect 1 to remain, which is fBinary.
    const Case cases[] = {
        {"Check only sets fParity",
         [](TCustomComPort& p) {
             p.Parity().SetCheck(true);
             // The replacement character is set but must not reach the record: ErrorChar stays 0
             // until both Check and Replace are on.
             p.Parity().SetReplaceChar('?');
         },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fParity) && d.ErrorChar == 0; }},
        {"Check and Replace set fErrorChar and ErrorChar",
         [](TCustomComPort& p) {
             p.Parity().SetCheck(true);
             p.Parity().SetReplace(true);
             p.Parity().SetReplaceChar('?');
         },
         [](const Dcb& d) {
             return d.Flags == (dcb::fBinary | dcb::fParity | dcb::fErrorChar) && d.ErrorChar == '?';
         }},
        {"Replace without Check does nothing",
         [](TCustomComPort& p) {
             // Replace depends on Check. Alone it sets neither fErrorChar nor ErrorChar, and the
             // stored '?' has no effect.
             p.Parity().SetReplace(true);
             p.Parity().SetReplaceChar('?');
         },
         [](const Dcb& d) { return d.Flags == dcb::fBinary && d.ErrorChar == 0; }},
        {"OutCTSFlow", [](TCustomComPort& p) { p.FlowControl().SetOutCTSFlow(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fOutxCtsFlow); }},
        {"OutDSRFlow", [](TCustomComPort& p) { p.FlowControl().SetOutDSRFlow(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fOutxDsrFlow); }},
        {"dtrEnable", [](TCustomComPort& p) { p.FlowControl().SetControlDTR(dtrEnable); },
         [](const Dcb& d) { return dcb::DtrControl(d) == DTR_CONTROL_ENABLE && (d.Flags & ~0x30u) == 1; }},
        {"dtrHandshake", [](TCustomComPort& p) { p.FlowControl().SetControlDTR(dtrHandshake); },
         [](const Dcb& d) { return dcb::DtrControl(d) == DTR_CONTROL_HANDSHAKE; }},
        {"DSRSensitivity", [](TCustomComPort& p) { p.FlowControl().SetDSRSensitivity(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fDsrSensitivity); }},
        {"TxContinueOnXoff", [](TCustomComPort& p) { p.FlowControl().SetTxContinueOnXoff(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fTXContinueOnXoff); }},
        {"XonXoffOut", [](TCustomComPort& p) { p.FlowControl().SetXonXoffOut(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fOutX); }},
        {"XonXoffIn", [](TCustomComPort& p) { p.FlowControl().SetXonXoffIn(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fInX); }},
        {"DiscardNull", [](TCustomComPort& p) { p.SetDiscardNull(true); },
         [](const Dcb& d) { return d.Flags == (dcb::fBinary | dcb::fNull); }},
        {"rtsEnable", [](TCustomComPort& p) { p.FlowControl().SetControlRTS(rtsEnable); },
         [](const Dcb& d) { return dcb::RtsControl(d) == RTS_CONTROL_ENABLE && (d.Flags & ~0x3000u) == 1; }},
        {"rtsHandshake", [](TCustomComPort& p) { p.FlowControl().SetControlRTS(rtsHandshake); },
         [](const Dcb& d) { return dcb::RtsControl(d) == RTS_CONTROL_HANDSHAKE; }},
        {"rtsToggle", [](TCustomComPort& p) { p.FlowControl().SetControlRTS(rtsToggle); },
         [](const Dcb& d) { return dcb::RtsControl(d) == RTS_CONTROL_TOGGLE; }},
        {"fcHardware", [](TCustomComPort& p) { p.FlowControl().SetFlowControl(fcHardware); },
         [](const Dcb& d) {
             // The preset is seen through the bits it produces: CTS output flow on, RTS in
             // handshake mode, and both software flow bits clear.
             return (d.Flags & dcb::fOutxCtsFlow) && dcb::RtsControl(d) == RTS_CONTROL_HANDSHAKE &&
                    !(d.Flags & (dcb::fOutX | dcb::fInX));
         }},
        {"InputSize 4096 gives limits 1024", [](TCustomComPort& p) { p.Buffer().SetInputSize(4096); },
         [](const Dcb& d) { return d.XonLim == 1024 && d.XoffLim == 1024; }},
        {"InputSize 1030 rounds the limits down", [](TCustomComPort& p) { p.Buffer().SetInputSize(1030); },
         [](const Dcb& d) { return d.XonLim == 257 && d.XoffLim == 257; }},
        {"InputSize 400000 keeps 16 bits", [](TCustomComPort& p) { p.Buffer().SetInputSize(400000); },
         [](const Dcb& d) { return d.XonLim == std::uint16_t(100000) && d.XoffLim == d.XonLim; }},
        {"dbFive", [](TCustomComPort& p) { p.SetDataBits(dbFive); },
         [](const Dcb& d) { return d.ByteSize == 5; }},
        {"dbSix", [](TCustomComPort& p) { p.SetDataBits(dbSix); },
         [](const Dcb& d) { return d.ByteSize == 6; }},
        {"dbSeven", [](TCustomComPort& p) { p.SetDataBits(dbSeven); },
         [](const Dcb& d) { return d.ByteSize == 7; }},
        {"prOdd", [](TCustomComPort& p) { p.Parity().SetBits(prOdd); },
         [](const Dcb& d) { return d.Parity == ODDPARITY && d.Flags == dcb::fBinary; }},
        {"prEven", [](TCustomComPort& p) { p.Parity().SetBits(prEven); },
         [](const Dcb& d) { return d.Parity == EVENPARITY; }},
        {"prMark", [](TCustomComPort& p) { p.Parity().SetBits(prMark); },
         [](const Dcb& d) { return d.Parity == MARKPARITY; }},
        {"prSpace", [](TCustomComPort& p) { p.Parity().SetBits(prSpace); },
         [](const Dcb& d) { return d.Parity == SPACEPARITY; }},
        {"sbOne5StopBits", [](TCustomComPort& p) { p.SetStopBits(sbOne5StopBits); },
         [](const Dcb& d) { return d.StopBits == ONE5STOPBITS; }},
        {"sbTwoStopBits", [](TCustomComPort& p) { p.SetStopBits(sbTwoStopBits); },
         [](const Dcb& d) { return d.StopBits == TWOSTOPBITS; }},
        {"Xon and Xoff characters",
         [](TCustomComPort& p) {
             // Unlike the parity replacement character, these two are copied without any enabling
             // flag, so Flags is still fBinary alone.
             p.FlowControl().SetXonChar('a');
             p.FlowControl().SetXoffChar('b');
         },
         [](const Dcb& d) { return d.XonChar == 'a' && d.XoffChar == 'b' && d.Flags == dcb::fBinary; }},
        {"EventChar", [](TCustomComPort& p) { p.SetEventChar('\r'); },
         [](const Dcb& d) { return d.EvtChar == '\r' && d.EofChar == 0; }},
    };
    for (const Case& c : cases) {
        // The port must be new for each row. On a shared one, Check from the first row would still
        // be on at "Replace without Check does nothing", and that row would fail.
        TComPort port;
        c.set(port);
        EXPECT_TRUE(c.holds(port.BuildDcb())) << c.name;
    }
}

// The properties are signed and the record fields are unsigned 32-bit, and the bits are carried
// over as they are: -1 becomes 0xFFFFFFFF, which is MAXDWORD, and -2 becomes 0xFFFFFFFE. Negative
// values are neither rejected nor clamped to 0.
TEST(DeviceRecords, CommTimeouts) {
    struct Case {
        // The columns stand in the same order as the fields of CommTimeouts, so the inputs and the
        // expected record of a row can be read pairwise.
        int interval, readMul, readConst, writeMul, writeConst;
        CommTimeouts expected;
    };
    // The first row is the default set. On Win32 an interval of MAXDWORD with both read totals 0
    // makes a read return at once with the bytes already received. The first three rows together
    // put -1 into each of the five columns.
    const Case cases[] = {
        {-1, 0, 0, 100, 1000, {MAXDWORD, 0, 0, 100, 1000}},
        {10, -1, 20, -1, 0, {10, MAXDWORD, 20, MAXDWORD, 0}},
        {0, 5, -1, 0, -1, {0, 5, MAXDWORD, 0, MAXDWORD}},
        {-2, 0, 0, 0, 0, {0xFFFFFFFEu, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TComPort port;
        port.Timeouts().SetReadInterval(c.interval);
        port.Timeouts().SetReadTotalMultiplier(c.readMul);
        port.Timeouts().SetReadTotalConstant(c.readConst);
        port.Timeouts().SetWriteTotalMultiplier(c.writeMul);
        port.Timeouts().SetWriteTotalConstant(c.writeConst);
        const CommTimeouts t = port.BuildCommTimeouts();
        // The interval differs from row to row, so printing it here identifies the failing row;
        // the comparisons below carry no label.
        EXPECT_EQ(t.ReadIntervalTimeout, c.expected.ReadIntervalTimeout) << c.interval;
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, c.expected.ReadTotalTimeoutMultiplier);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.expected.ReadTotalTimeoutConstant);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.expected.WriteTotalTimeoutMultiplier);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, c.expected.WriteTotalTimeoutConstant);
    }
}
