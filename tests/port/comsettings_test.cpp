/*
 * Checks the settings of a port and of its four groups, parity, flow control, timeouts and buffer:
 * their defaults, their rules, and when a change is passed on to the device. Rules about values
 * alone are tested on group objects that belong to no port. Where the device matters, OpenPort
 * supplies a connected port on a fake line that records calls; a test changes settings and then
 * compares the recorded calls. SetState, SetTimeouts and SetupQueues are the calls that show which
 * part was applied.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/FakeSerialDevice.h"
#include "port/ComPort.h"

using namespace cport;

namespace {

// A port open on a fake line, so that every apply shows up as a device call.
struct OpenPort {
    // Declared before the port and therefore destroyed after it, so the line outlives the port
    // that is connected to it.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TComPort port;
    OpenPort() {
        port.SetEvents({});
        // The factory has to be in place before SetConnected, since connecting is what opens the
        // device.
        port.SetDeviceFactory(line->Factory());
        port.SetConnected(true);
        // Drops whatever was recorded while opening, so that a test sees just the calls its own
        // changes cause.
        line->ClearCalls();
    }
};

} // namespace

TEST(ComSettings, Defaults) {
    TComPort port;
    // The timeout record turns this -1 into MAXDWORD.
    EXPECT_EQ(port.Timeouts().ReadInterval(), -1);
    EXPECT_EQ(port.Timeouts().ReadTotalMultiplier(), 0);
    EXPECT_EQ(port.Timeouts().ReadTotalConstant(), 0);
    EXPECT_EQ(port.Timeouts().WriteTotalMultiplier(), 100);
    EXPECT_EQ(port.Timeouts().WriteTotalConstant(), 1000);
    const TComFlowControl& f = port.FlowControl();
    EXPECT_FALSE(f.OutCTSFlow() || f.OutDSRFlow() || f.XonXoffOut() || f.XonXoffIn() || f.DSRSensitivity() ||
                 f.TxContinueOnXoff());
    EXPECT_EQ(f.ControlDTR(), dtrDisable);
    EXPECT_EQ(f.ControlRTS(), rtsDisable);
    EXPECT_EQ(f.XonChar(), 17);
    EXPECT_EQ(f.XoffChar(), 19);
    EXPECT_EQ(f.FlowControl(), fcNone);
    EXPECT_EQ(port.Parity().Bits(), prNone);
    EXPECT_FALSE(port.Parity().Check() || port.Parity().Replace());
    EXPECT_EQ(port.Parity().ReplaceChar(), 0);
    EXPECT_EQ(port.Buffer().InputSize(), 1024);
    EXPECT_EQ(port.Buffer().OutputSize(), 1024);

    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.BaudRate(), br9600);
    // A value of its own beside BaudRate, used for the record when brCustom is selected.
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_FALSE(port.DiscardNull());
    EXPECT_EQ(port.EventChar(), 0);
    EXPECT_EQ(port.Events(), kAllComEvents);
    EXPECT_EQ(port.SyncMethod(), smThreadSync);
    EXPECT_EQ(port.StoredSettings(), TStoredSettings{BasicSettings});
    EXPECT_TRUE(port.ReportRxCount());
    EXPECT_EQ(port.EventPriority(), tpNormal);
    EXPECT_FALSE(port.HasRxDataLink());
    // The groups inside a port point back to it. A group created on its own has nullptr here, as
    // the Assign test shows.
    EXPECT_EQ(port.Buffer().ComPort(), &port);
    EXPECT_EQ(port.Parity().ComPort(), &port);
    EXPECT_EQ(port.Timeouts().ComPort(), &port);
    EXPECT_EQ(port.FlowControl().ComPort(), &port);
}

// The composite value is worked out from ControlRTS, OutCTSFlow, XonXoffIn and XonXoffOut. Three
// exact combinations have a name, and the remaining rows all read as fcCustom.
TEST(ComSettings, CompositeFlowControlReadsFourFields) {
    struct Case {
        TRTSFlowControl rts;
        bool cts, xin, xout;
        TFlowControl expected;
    };
    // The fcCustom rows are near misses. Handshake with CTS but also XonXoffIn is no longer
    // fcHardware, XonXoffIn without XonXoffOut is not fcSoftware, and rtsEnable with everything
    // else off is not fcNone.
    const Case cases[] = {
        {rtsHandshake, true, false, false, fcHardware}, {rtsDisable, false, true, true, fcSoftware},
        {rtsDisable, false, false, false, fcNone},      {rtsToggle, false, false, false, fcCustom},
        {rtsHandshake, false, false, false, fcCustom},  {rtsEnable, false, false, false, fcCustom},
        {rtsHandshake, true, true, false, fcCustom},    {rtsDisable, false, true, false, fcCustom},
        {rtsDisable, true, false, false, fcCustom},
    };
    for (const Case& c : cases) {
        TComFlowControl f;
        f.SetControlRTS(c.rts);
        f.SetOutCTSFlow(c.cts);
        f.SetXonXoffIn(c.xin);
        f.SetXonXoffOut(c.xout);
        // Fields outside the four play no part.
        f.SetControlDTR(dtrHandshake);
        f.SetOutDSRFlow(true);
        f.SetDSRSensitivity(true);
        f.SetTxContinueOnXoff(true);
        EXPECT_EQ(f.FlowControl(), c.expected) << c.rts << c.cts << c.xin << c.xout;
    }
}

// Writing a preset sets the four fields it is read from and leaves the DTR and DSR settings alone.
// Those are given non-default values first, so that a preset resetting them would be noticed.
TEST(ComSettings, WritingCompositeFlowControl) {
    OpenPort p;
    TComFlowControl& f = p.port.FlowControl();
    f.SetControlDTR(dtrEnable);
    f.SetOutDSRFlow(true);
    f.SetDSRSensitivity(true);
    f.SetFlowControl(fcHardware);
    EXPECT_EQ(f.ControlRTS(), rtsHandshake);
    EXPECT_TRUE(f.OutCTSFlow());
    f.SetFlowControl(fcSoftware);
    EXPECT_EQ(f.FlowControl(), fcSoftware);
    // Going from hardware to software must also undo the hardware half; with RTS handshake or CTS
    // left on, the value would read back as fcCustom.
    EXPECT_EQ(f.ControlRTS(), rtsDisable);
    EXPECT_FALSE(f.OutCTSFlow());
    // Hardware flow is switched on again so that fcNone has something to clear.
    f.SetFlowControl(fcHardware);
    f.SetFlowControl(fcNone);
    EXPECT_EQ(f.FlowControl(), fcNone);
    EXPECT_EQ(f.ControlDTR(), dtrEnable);
    EXPECT_TRUE(f.OutDSRFlow());
    EXPECT_TRUE(f.DSRSensitivity());

    // fcCustom changes nothing but still applies; so does an unchanged value.
    f.SetControlRTS(rtsToggle);
    // SetControlRTS has just made a device call of its own, which must not be counted below.
    p.line->ClearCalls();
    f.SetFlowControl(fcCustom);
    EXPECT_EQ(f.ControlRTS(), rtsToggle);
    f.SetFlowControl(fcCustom);
    // One SetState for each of the two writes, although no field changed. The setters of single
    // fields differ: they skip the device when the value is the same.
    EXPECT_EQ(p.line->CallCount("SetState"), 2);
}

// A setter passes a changed value to the device with one call for its own group and makes no call
// for an unchanged value. The whole call list is compared, so an extra call fails the row as well.
TEST(ComSettings, SettersApplyOnlyChangedValuesToTheirGroup) {
    OpenPort p;
    struct Case {
        const char* name;
        std::function<void(TCustomComPort&)> change;
        const char* call; // the one device call expected, nullptr for none
    };
    // The rows share one port and their order matters: a "same" row repeats the value left by the
    // row before it. Sizes are made even before they are compared, so 4097 is stored as 4096 and a
    // following 4096 counts as unchanged. The OutputSize row expects 4096 too, because SetupQueues
    // carries both sizes. CustomBaudRate is applied even while br57600 is selected, whereas Events
    // and StoredSettings cause no device call.
    const Case cases[] = {
        {"ReadInterval", [](TCustomComPort& c) { c.Timeouts().SetReadInterval(5); }, "SetTimeouts"},
        {"WriteTotalConstant", [](TCustomComPort& c) { c.Timeouts().SetWriteTotalConstant(7); },
         "SetTimeouts"},
        {"same WriteTotalConstant", [](TCustomComPort& c) { c.Timeouts().SetWriteTotalConstant(7); },
         nullptr},
        {"Parity.Bits", [](TCustomComPort& c) { c.Parity().SetBits(prEven); }, "SetState"},
        {"same Parity.Bits", [](TCustomComPort& c) { c.Parity().SetBits(prEven); }, nullptr},
        {"ReplaceChar", [](TCustomComPort& c) { c.Parity().SetReplaceChar('?'); }, "SetState"},
        {"XonChar", [](TCustomComPort& c) { c.FlowControl().SetXonChar(1); }, "SetState"},
        {"ControlDTR", [](TCustomComPort& c) { c.FlowControl().SetControlDTR(dtrEnable); }, "SetState"},
        {"InputSize", [](TCustomComPort& c) { c.Buffer().SetInputSize(4097); }, "SetupQueues 4096 1024"},
        {"same InputSize", [](TCustomComPort& c) { c.Buffer().SetInputSize(4096); }, nullptr},
        {"OutputSize", [](TCustomComPort& c) { c.Buffer().SetOutputSize(513); }, "SetupQueues 4096 512"},
        {"BaudRate", [](TCustomComPort& c) { c.SetBaudRate(br57600); }, "SetState"},
        {"same BaudRate", [](TCustomComPort& c) { c.SetBaudRate(br57600); }, nullptr},
        {"CustomBaudRate", [](TCustomComPort& c) { c.SetCustomBaudRate(250000); }, "SetState"},
        {"DataBits", [](TCustomComPort& c) { c.SetDataBits(dbSeven); }, "SetState"},
        {"StopBits", [](TCustomComPort& c) { c.SetStopBits(sbTwoStopBits); }, "SetState"},
        {"DiscardNull", [](TCustomComPort& c) { c.SetDiscardNull(true); }, "SetState"},
        {"EventChar", [](TCustomComPort& c) { c.SetEventChar('\n'); }, "SetState"},
        {"Events", [](TCustomComPort& c) { c.SetEvents({evRxChar}); }, nullptr},
        {"StoredSettings", [](TCustomComPort& c) { c.SetStoredSettings({FlowSettings}); }, nullptr},
    };
    for (const Case& c : cases) {
        p.line->ClearCalls();
        c.change(p.port);
        std::vector<std::string> expected;
        // For nullptr the expected list stays empty, so the row demands that nothing at all was
        // called.
        if (c.call) expected.push_back(c.call);
        EXPECT_EQ(p.line->Calls(), expected) << c.name;
    }
    EXPECT_EQ(p.port.Buffer().InputSize(), 4096);
}

// An odd positive size is rounded down to the even number below it, so 1025 gives 1024 and 1 gives
// 0. Even sizes are kept, and -3 is stored unchanged.
TEST(ComSettings, OddBufferSizes) {
    TComBuffer b;
    b.SetInputSize(1025);
    EXPECT_EQ(b.InputSize(), 1024);
    b.SetInputSize(-3);
    EXPECT_EQ(b.InputSize(), -3);
    b.SetOutputSize(1);
    EXPECT_EQ(b.OutputSize(), 0);
    b.SetOutputSize(2);
    EXPECT_EQ(b.OutputSize(), 2);
}

// Assign on a group of an open port changes the stored values silently, so the device keeps its
// old settings until something else applies them. The port setters tested at the end do both
// steps.
TEST(ComSettings, AssignCopiesValuesNotThePortAndAppliesNothing) {
    OpenPort p;
    TComParity parity;
    parity.SetBits(prMark);
    parity.SetCheck(true);
    parity.SetReplace(true);
    parity.SetReplaceChar('#');
    p.port.Parity().Assign(parity);
    EXPECT_EQ(p.port.Parity().Bits(), prMark);
    EXPECT_TRUE(p.port.Parity().Check());
    EXPECT_TRUE(p.port.Parity().Replace());
    EXPECT_EQ(p.port.Parity().ReplaceChar(), '#');
    // The binding is not part of the copied values: the target keeps its port and the source still
    // has none.
    EXPECT_EQ(p.port.Parity().ComPort(), &p.port);
    EXPECT_EQ(parity.ComPort(), nullptr);

    TComTimeouts timeouts;
    timeouts.SetReadTotalConstant(50);
    timeouts.SetWriteTotalMultiplier(3);
    p.port.Timeouts().Assign(timeouts);
    EXPECT_EQ(p.port.Timeouts().ReadTotalConstant(), 50);
    EXPECT_EQ(p.port.Timeouts().WriteTotalMultiplier(), 3);
    EXPECT_EQ(p.port.Timeouts().ReadInterval(), -1);

    TComFlowControl flow;
    // A preset can be written without a port; the fields change and there is no device to tell.
    flow.SetFlowControl(fcSoftware);
    flow.SetXoffChar(0x7f);
    p.port.FlowControl().Assign(flow);
    EXPECT_EQ(p.port.FlowControl().FlowControl(), fcSoftware);
    EXPECT_EQ(p.port.FlowControl().XoffChar(), 0x7f);

    TComBuffer buffer;
    buffer.SetInputSize(64);
    p.port.Buffer().Assign(buffer);
    EXPECT_EQ(p.port.Buffer().InputSize(), 64);
    // Covers all four Assign calls above, as the record was last cleared when the port was opened.
    EXPECT_TRUE(p.line->Calls().empty());

    // A copy of the port's object is unbound.
    TComBuffer copy(p.port.Buffer());
    // If the copy kept the pointer, changing the copy could reconfigure the open port.
    EXPECT_EQ(copy.ComPort(), nullptr);
    EXPECT_EQ(copy.InputSize(), 64);
}

// Assign accepts any settings class at compile time, so a mismatch shows up only at run time, as
// EConvertError.
TEST(ComSettings, AssigningAnotherClassFails) {
    TComParity parity;
    TComBuffer buffer;
    buffer.SetInputSize(10);
    try {
        parity.Assign(buffer);
        // Reached only when Assign did not throw; FAIL also leaves the test at once.
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // The message names the source class first and the target second.
        EXPECT_STREQ(e.what(), "Cannot assign a TComBuffer to a TComParity");
    }
    TComTimeouts timeouts;
    EXPECT_THROW(timeouts.Assign(TComFlowControl()), EConvertError);
    EXPECT_THROW(TComFlowControl().Assign(timeouts), EConvertError);
    EXPECT_THROW(buffer.Assign(parity), EConvertError);
    // The buffer was the target of the failed Assign just above, and its value survived.
    EXPECT_EQ(buffer.InputSize(), 10);
}

// The setters on the port take a whole group, assign it and then apply it once without comparing
// values.
TEST(ComSettings, PortSettersAssignThenApplyEvenWhenUnchanged) {
    OpenPort p;
    // A copy of the port's own parity, so assigning it back changes nothing and the SetState
    // expected below comes from the setter alone.
    TComParity parity(p.port.Parity());
    p.port.SetParity(parity);
    TComFlowControl flow(p.port.FlowControl());
    p.port.SetFlowControl(flow);
    TComTimeouts timeouts;
    timeouts.SetReadInterval(20);
    p.port.SetTimeouts(timeouts);
    // A default buffer has the 1024 and 1024 the port already uses, yet SetupQueues is still
    // expected.
    TComBuffer buffer;
    p.port.SetBuffer(buffer);
    // One call for each setter, in the order they were used.
    EXPECT_EQ(p.line->Calls(),
              (std::vector<std::string>{"SetState", "SetState", "SetTimeouts", "SetupQueues 1024 1024"}));
    EXPECT_EQ(p.port.Timeouts().ReadInterval(), 20);
    // The new interval must be in the record handed to the device, not just in the property, which
    // means the values are assigned before they are applied.
    EXPECT_EQ(p.line->LastTimeouts().ReadIntervalTimeout, 20u);
}
