/*
 * Drives a port over a fake device line and checks the order of notices and device calls while it
 * opens, closes, fails and is reconfigured. The fixture shares one FakeLine, one recorder and one
 * attached link with the port: the line records device calls and can be told to fail a named
 * operation, and the recorder logs port events plain and link events with the prefix "L.". Most
 * tests clear both logs after the setup steps, so that the comparison covers just the action under
 * test. Later tests cover batches, loading, design mode, and requests made from inside a running
 * open or close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "port/ComPort.h"
#include "support/PortRecorder.h"

using namespace cport;
using cport::test::PortRecorder;
using Lines = std::vector<std::string>;

namespace {

// Members are destroyed from the bottom up: the port goes first, then the link, the recorder and
// the line. Reordering them could let a closing port call into objects that are already gone.
struct Fixture : ::testing::Test {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    // Declared before the port: a port still open at the end closes into both.
    PortRecorder log;
    TComLink link;
    TComPort port;

    Fixture() {
        port.SetDeviceFactory(line->Factory());
        log.HookPort(port);
        log.HookLink(link, "L");
        port.AttachLink(&link);
    }
    // Runs before any member is destroyed, so the link is off the list by the time a port that is
    // still open closes itself.
    ~Fixture() override { port.DetachLink(&link); }
};

// Captures what reaches the default error display.
struct ErrorCapture {
    std::vector<std::string> messages;
    ErrorDisplay previous;
    ErrorCapture() {
        // The installed function holds a pointer to this object, so the destructor must put the
        // previous display back before messages goes away.
        previous = SetErrorDisplay([this](const std::string& m) { messages.push_back(m); });
    }
    ~ErrorCapture() { SetErrorDisplay(previous); }
};

// Gives the port's own error code, or 0 when nothing was thrown. Exceptions of other types pass
// through and fail the test.
int ComCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const EComPort& e) {
        return e.ComErrorCode();
    }
    return 0;
}

using OpenClose = Fixture;

} // namespace

TEST_F(OpenClose, OrderOfNoticesAndDeviceCalls) {
    // CTS and RLSD are on and DSR is off, so the first signal report after opening must read 1, 0,
    // 1.
    line->SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.HasEventThread());
    EXPECT_FALSE(port.HasMessageWindow());
    // Signals are reported after AfterOpen, one at a time, with the link told before the port
    // event. Closing uses a different order, checked below: all three link signals first, then the
    // three port events.
    EXPECT_EQ(log.Lines(), (Lines{"BeforeOpen", "L.Connection 1", "AfterOpen", "L.CTS 1", "CTS 1", "L.DSR 0",
                                  "DSR 0", "L.RLSD 1", "RLSD 1"}));
    // The device is configured first and gets its event mask last.
    EXPECT_EQ(line->Calls(), (Lines{"Open \\\\.\\COM1", "SetupQueues 1024 1024", "SetState", "SetTimeouts",
                                    "SetEventMask 0x5ff"}));
    log.Clear();
    line->ClearCalls();

    port.SetConnected(false);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());
    // Closing reports all three signals as 0, including DSR, which was off already. These reports
    // come before BeforeClose.
    EXPECT_EQ(log.Lines(), (Lines{"L.CTS 0", "L.DSR 0", "L.RLSD 0", "CTS 0", "DSR 0", "RLSD 0", "BeforeClose",
                                  "L.Connection 0", "AfterClose"}));
    EXPECT_EQ(line->Calls(), (Lines{"Purge 3", "SetEventMask 0x0", "Purge 12", "Close"}));
    EXPECT_FALSE(line->IsOpen());
}

TEST_F(OpenClose, WithoutEventsThereIsNoThreadButTheSameNotices) {
    port.SetEvents({});
    // Window sync is chosen to show that the setting alone creates no window: without events there
    // is no thread, and so no window either.
    port.SetSyncMethod(smWindowSync);
    port.SetConnected(true);
    EXPECT_FALSE(port.HasEventThread());
    EXPECT_FALSE(port.HasMessageWindow());
    EXPECT_EQ(line->CallCount("SetEventMask"), 0);
    EXPECT_EQ(log.Lines(), (Lines{"BeforeOpen", "L.Connection 1", "AfterOpen", "L.CTS 0", "CTS 0", "L.DSR 0",
                                  "DSR 0", "L.RLSD 0", "RLSD 0"}));
    line->ClearCalls();
    port.SetConnected(false);
    // Compared with the close in the first test, the zero event mask and the second purge are
    // missing, so those two calls belong to stopping the thread.
    EXPECT_EQ(line->Calls(), (Lines{"Purge 3", "Close"}));
    EXPECT_EQ(log.Lines().back(), "AfterClose");
}

TEST_F(OpenClose, MessageWindowLivesExactlyWithTheThread) {
    port.SetSyncMethod(smWindowSync);
    port.SetConnected(true);
    EXPECT_TRUE(port.HasEventThread());
    EXPECT_TRUE(port.HasMessageWindow());
    port.SetConnected(false);
    EXPECT_FALSE(port.HasEventThread());
    EXPECT_FALSE(port.HasMessageWindow());
}

TEST_F(OpenClose, OpenFailureLeavesThePortClosed) {
    line->Fail("Open", ERROR_FILE_NOT_FOUND);
    try {
        port.SetConnected(true);
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
        EXPECT_EQ(e.ComErrorCode(), CError_OpenFailed);
        EXPECT_EQ(e.WinErrorCode(), 2);
    }
    EXPECT_FALSE(port.Connected());
    // The notice goes out before the device is opened, so a failed open leaves BeforeOpen with no
    // AfterOpen or AfterClose to match it.
    EXPECT_EQ(log.Lines(), (Lines{"BeforeOpen"}));
}

TEST_F(OpenClose, ExclusiveSecondOpenFails) {
    port.SetConnected(true);
    // Shares the same FakeLine, so it asks for a device the first port already holds. The refusal
    // must not disturb the first port.
    TComPort second;
    second.SetDeviceFactory(line->Factory());
    try {
        second.SetConnected(true);
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 5)");
    }
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(port.Connected());
}

TEST_F(OpenClose, ConfigurationFailureReleasesTheDeviceAndAnnouncesNothing) {
    // One row for each configuration step, with the error to inject and the exact text expected
    // from it.
    struct Case {
        const char* operation;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"SetupQueues", 87, "SetupComm function failed (win error code: 87)"},
        {"SetState", 87, "SetCommState function failed (win error code: 87)"},
        {"SetTimeouts", 31, "SetCommTimeouts failed (win error code: 31)"},
    };
    for (const Case& c : cases) {
        log.Clear();
        line->ClearCalls();
        line->Fail(c.operation, c.code);
        try {
            port.SetConnected(true);
            ADD_FAILURE() << c.operation << ": no error";
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(port.Connected()) << c.operation;
        EXPECT_FALSE(port.HasEventThread());
        EXPECT_FALSE(line->IsOpen());
        // These steps run after the device was opened, so each failure has to give it back; the
        // last recorded call shows that it did.
        EXPECT_EQ(line->Calls().back(), "Close");
        EXPECT_EQ(log.Lines(), (Lines{"BeforeOpen"})) << c.operation;
        // Clears the injected error. Left in place, a failure in SetupQueues would stop the later
        // cases before they reached their own step.
        line->Fail(c.operation, 0);
    }
    // After three failed opens the same port object must still be able to open normally.
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
}

TEST_F(OpenClose, FailedCancelKeepsThePortOpen) {
    port.SetConnected(true);
    // Purge is the first device call of a close. When it fails the close stops there, so the port
    // stays open and a later attempt can finish the job.
    line->Fail("Purge", 31);
    EXPECT_EQ(ComCode([&] { port.SetConnected(false); }), CError_PurgeFailed);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(line->IsOpen());
    line->Fail("Purge", 0);
    port.SetConnected(false);
    EXPECT_FALSE(port.Connected());
}

TEST_F(OpenClose, SyncMethodIsRefusedWhileOpen) {
    port.SetSyncMethod(smNone);
    EXPECT_EQ(port.SyncMethod(), smNone);
    port.SetConnected(true);
    try {
        port.SetSyncMethod(smWindowSync);
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Cannot set property while connected");
        EXPECT_EQ(e.ComErrorCode(), 14);
        // No system call was involved in the refusal, so there is no Windows code to report and -1
        // stands in its place.
        EXPECT_EQ(e.WinErrorCode(), -1);
    }
    EXPECT_EQ(port.SyncMethod(), smNone);
    port.SetConnected(false);
    port.SetSyncMethod(smThreadSync);
    EXPECT_EQ(port.SyncMethod(), smThreadSync);
}

TEST_F(OpenClose, PortChangeReopensOnTheNewDevice) {
    port.SetConnected(true);
    log.Clear();
    line->ClearCalls();
    // On an open port a new name means a full close and a full open, with the four notices in that
    // order.
    port.SetPort("/dev/ttyUSB3");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(line->CallCount("Close"), 1);
    EXPECT_EQ(line->CallCount("Open \\\\.\\/dev/ttyUSB3"), 1);
    EXPECT_EQ(log.Only({"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"}),
              (Lines{"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"}));

    // Equal names do nothing; a failed reopen leaves the port closed with the new name.
    line->ClearCalls();
    port.SetPort("/dev/ttyUSB3");
    EXPECT_TRUE(line->Calls().empty());
    line->Fail("Open", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ComCode([&] { port.SetPort("COM9"); }), CError_OpenFailed);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Port(), "COM9");

    // While closed the name is only stored.
    line->ClearCalls();
    port.SetPort("COM2");
    EXPECT_TRUE(line->Calls().empty());
}

TEST_F(OpenClose, EventsTakeEffectAtTheNextOpen) {
    port.SetConnected(true);
    // The new set is stored at once, but the device keeps the mask from the last open, 0x5ff,
    // until the port is closed and opened again.
    port.SetEvents({evRxChar, evTxEmpty});
    EXPECT_EQ(line->EventMask(), 0x5ffu);
    port.SetConnected(false);
    port.SetConnected(true);
    EXPECT_EQ(line->EventMask(), EV_RXCHAR | EV_TXEMPTY);
}

TEST_F(OpenClose, ApplyFailureWhileOpenKeepsTheNewValue) {
    port.SetConnected(true);
    line->Fail("SetState", 87);
    EXPECT_EQ(ComCode([&] { port.SetBaudRate(brCustom); }), CError_SetStateFailed);
    // The property takes the new value before the device is asked, and a refusal does not roll it
    // back. Property and device then disagree: the device still runs at 9600.
    EXPECT_EQ(port.BaudRate(), brCustom);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(line->LastDcb().BaudRate, 9600u);
    line->Fail("SetTimeouts", 87);
    // Each kind of setting fails with its own code, so a caller can tell timeouts from buffers and
    // line state.
    EXPECT_EQ(ComCode([&] { port.Timeouts().SetReadInterval(3); }), CError_TimeoutsFailed);
    line->Fail("SetupQueues", 87);
    EXPECT_EQ(ComCode([&] { port.Buffer().SetInputSize(16); }), CError_SetupComFailed);
}

TEST_F(OpenClose, BatchesApplyOnceAtTheOutermostEnd) {
    port.SetConnected(true);
    line->ClearCalls();
    port.BeginChanges();
    // Two begins need two ends. The first EndChanges leaves one batch open and touches nothing;
    // the second closes the last one and applies.
    port.BeginChanges();
    port.SetBaudRate(br115200);
    port.SetDataBits(dbSeven);
    port.Parity().SetBits(prEven);
    port.FlowControl().SetFlowControl(fcHardware);
    port.Timeouts().SetReadInterval(10);
    port.Buffer().SetInputSize(2048);
    port.EndChanges();
    EXPECT_TRUE(line->Calls().empty());
    port.EndChanges();
    // Baud rate, data bits, parity and flow control were four changes but share a single SetState,
    // and queues and timeouts get one call each.
    EXPECT_EQ(line->Calls(), (Lines{"SetupQueues 2048 1024", "SetState", "SetTimeouts"}));
    EXPECT_EQ(line->LastDcb().BaudRate, 115200u);
    EXPECT_EQ(line->LastDcb().ByteSize, 7);
    EXPECT_EQ(line->LastDcb().Parity, EVENPARITY);
    EXPECT_EQ(line->LastDcb().XonLim, 512);
    EXPECT_EQ(line->LastTimeouts().ReadIntervalTimeout, 10u);

    line->ClearCalls();
    port.EndChanges(); // unmatched
    EXPECT_TRUE(line->Calls().empty());
    port.SetStopBits(sbTwoStopBits); // the count stayed at zero
    EXPECT_EQ(line->Calls(), (Lines{"SetState"}));
}

TEST_F(OpenClose, OpeningInsideABatchConfiguresAtItsEnd) {
    port.BeginChanges();
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    // The count takes in every call starting with "Set", so 1 also proves that SetupQueues,
    // SetState and SetTimeouts have not run yet.
    EXPECT_EQ(line->CallCount("Set"), 1); // only the event mask
    port.EndChanges();
    EXPECT_EQ(line->CallCount("SetupQueues"), 1);
    EXPECT_EQ(line->CallCount("SetState"), 1);
    EXPECT_EQ(line->CallCount("SetTimeouts"), 1);
}

TEST_F(OpenClose, LoadingOpensInLoaded) {
    port.BeginLoading();
    // While loading, the request is only remembered: Connected already reads true although the
    // device is still closed. Loaded then carries it out with the settings collected in the
    // meantime.
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    EXPECT_FALSE(line->IsOpen());
    port.SetBaudRate(br57600); // no apply while loading
    EXPECT_TRUE(line->Calls().empty());
    port.Loaded();
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(line->LastDcb().BaudRate, 57600u);
    EXPECT_TRUE(log.Contains("AfterOpen"));
}

TEST_F(OpenClose, LoadedShowsAnOpenFailureAndStaysClosed) {
    ErrorCapture errors;
    line->Fail("Open", ERROR_ACCESS_DENIED);
    port.BeginLoading();
    port.SetConnected(true);
    // No exception leaves Loaded. The failure goes to the error display instead, and the
    // remembered Connected value falls back to false.
    port.Loaded();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(errors.messages, (Lines{"Unable to open com port (win error code: 5)"}));
}

TEST_F(OpenClose, DesignModeOnlyStoresConnected) {
    port.SetDesigning(true);
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    // Even a direct OpenDevice does nothing in design mode, so no device call and no notice may
    // appear in the whole test.
    port.OpenDevice();
    EXPECT_FALSE(line->IsOpen());
    port.SetSyncMethod(smNone); // not "open" while designing
    port.SetConnected(false);
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ComPortLife, DestroyingAnOpenPortClosesIt) {
    auto line = std::make_shared<FakeLine>();
    // Both the recorder and the line live outside the inner scope, because the port's destructor
    // still reports to them while it closes.
    PortRecorder log;
    {
        TComPort port;
        port.SetDeviceFactory(line->Factory());
        log.HookPort(port);
        port.SetConnected(true);
        log.Clear();
    }
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(log.Only({"BeforeClose", "AfterClose"}), (Lines{"BeforeClose", "AfterClose"}));
}

// Connected and Port asked for while an open or close is under way take effect after
// it; of several, the last of each kind wins, and each open or close is announced once.
TEST_F(OpenClose, RequestsDuringAnOpenOrCloseApplyAfterIt) {
    // The opens and closes are counted from the action under test only, as the setup open is
    // cleared away. For "move an opening port" the port opens COM1, closes it and opens COM7,
    // which makes 2 opens and 1 close.
    struct Case {
        const char* name;
        bool closing; // asked from OnBeforeClose of a close, else from OnBeforeOpen of an open
        std::function<void(TComPort&)> ask;
        bool open;
        const char* device;
        int opens, closes;
    };
    const Case cases[] = {
        {"reopen", true, [](TComPort& p) { p.SetConnected(true); }, true, "COM1", 1, 1},
        {"rename", true, [](TComPort& p) { p.SetPort("COM7"); }, false, "COM7", 0, 1},
        {"move", true,
         [](TComPort& p) {
             p.SetPort("COM7");
             p.SetConnected(true);
         },
         true, "COM7", 1, 1},
        {"last wins", true,
         [](TComPort& p) {
             p.SetConnected(true);
             p.SetConnected(false);
         },
         false, "COM1", 0, 1},
        {"close an opening port", false, [](TComPort& p) { p.SetConnected(false); }, false, "COM1", 1, 1},
        {"move an opening port", false, [](TComPort& p) { p.SetPort("COM7"); }, true, "COM7", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the name at COM7. The port is closed here, so this only
        // stores the name.
        port.SetPort("COM1");
        if (c.closing) port.SetConnected(true);
        log.Clear();
        line->ClearCalls();
        // The deferred work can fire the same hook again, for instance when a moved port opens a
        // second time. The flag makes sure the request is made once, or it would repeat itself.
        bool asked = false;
        // A reference to the port's own event, so assigning to it replaces the handler. The copy
        // below keeps the recorder's handler, which the replacement calls first.
        TNotifyEvent& hook = c.closing ? port.OnBeforeClose : port.OnBeforeOpen;
        const TNotifyEvent recorded = hook;
        hook = [&](TComponent* sender) {
            recorded(sender);
            if (!std::exchange(asked, true)) c.ask(port);
        };
        // The deferred requests are finished by the time this returns, so the checks can follow
        // directly.
        port.SetConnected(!c.closing);
        // The temporary handler refers to locals of this loop pass, so it has to be removed before
        // they go out of scope.
        hook = recorded;
        EXPECT_EQ(port.Connected(), c.open);
        EXPECT_EQ(port.Port(), c.device);
        EXPECT_EQ(line->CallCount("Open"), c.opens);
        EXPECT_EQ(line->CallCount("Close"), c.closes);
        EXPECT_EQ(log.Only({"AfterOpen"}).size(), size_t(c.opens));
        EXPECT_EQ(log.Only({"AfterClose"}).size(), size_t(c.closes));
        if (c.open) {
            const Lines calls = line->Calls();
            // Searches backwards for the last open, since an opening port that is moved opens COM1
            // first and COM7 after it.
            auto opened = std::find_if(calls.rbegin(), calls.rend(),
                                       [](const std::string& call) { return call.rfind("Open ", 0) == 0; });
            ASSERT_NE(opened, calls.rend());
            EXPECT_EQ(*opened, std::string("Open \\\\.\\") + c.device);
        }
        // Leaves the port closed for the next case, whichever state this one ended in.
        port.SetConnected(false);
    }
}

TEST_F(OpenClose, ADeferredRequestThatFailsIsShown) {
    ErrorCapture errors;
    port.SetConnected(true);
    const TNotifyEvent recorded = port.OnBeforeClose;
    port.OnBeforeClose = [&](TComponent* sender) {
        recorded(sender);
        // The error is set from inside the hook because the port had to open normally first. Only
        // the reopen asked for on the next line meets it.
        line->Fail("Open", ERROR_FILE_NOT_FOUND);
        port.SetConnected(true);
    };
    port.SetConnected(false);
    port.OnBeforeClose = recorded;
    EXPECT_FALSE(port.Connected());
    // The caller asked for a close and that close succeeded, so the failed reopen is shown through
    // the error display and not thrown from SetConnected(false).
    EXPECT_EQ(errors.messages, (Lines{"Unable to open com port (win error code: 2)"}));
    EXPECT_EQ(log.Only({"AfterClose"}), (Lines{"AfterClose"}));
}
