/*
 * Drives a port's transfers from the test's own thread against a fake line. The fixture opens the
 * port with one recorded link and creates an unused transfer record. An asynchronous call starts a
 * read or write on that record; AwaitTransfer on the same record then gives the byte count and,
 * for a write, hands the bytes to the link. Other tests make single device calls fail and compare
 * the error codes that EComPort carries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "port/ComPort.h"
#include "support/PortRecorder.h"

using namespace cport;
using cport::test::PortRecorder;
using Lines = std::vector<std::string>;

namespace {

struct Transfers : ::testing::Test {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TComPort port;
    TComLink link;
    PortRecorder log;
    TransferRecord* record = nullptr;

    Transfers() {
        port.SetDeviceFactory(line->Factory());
        // With no events asked for, received bytes stay queued for the test's own reads.
        port.SetEvents({});
        log.HookLink(link, "L");
        port.AttachLink(&link);
        port.SetConnected(true);
        log.Clear();
        // Drops the device calls made by the open, so a test can expect an empty call list.
        line->ClearCalls();
        CreateTransfer(record);
    }
    ~Transfers() override {
        // The record goes first, then the port is closed, and the link is detached while it still
        // exists.
        ReleaseTransfer(record);
        port.SetConnected(false);
        port.DetachLink(&link);
    }
};

// The ComErrorCode and WinErrorCode an operation raises; {0, 0} when it raises nothing.
std::pair<int, int> Raised(const std::function<void()>& f) {
    // Exceptions of other types pass through and fail the test.
    try {
        f();
    } catch (const EComPort& e) {
        return {e.ComErrorCode(), e.WinErrorCode()};
    }
    return {0, 0};
}

} // namespace

TEST(TransferRecord, CreateAndRelease) {
    TransferRecord* record = nullptr;
    CreateTransfer(record);
    ASSERT_NE(record, nullptr);
    // A new record counts as finished, so awaiting it before any transfer returns 0 instead of
    // blocking.
    EXPECT_EQ(record->overlapped.state, Overlapped::State::Done);
    EXPECT_EQ(record->copy, nullptr);
    EXPECT_EQ(record->copySize, 0u);
    // The pointer is taken by reference and set to null, which makes the second release harmless.
    ReleaseTransfer(record);
    EXPECT_EQ(record, nullptr);
    ReleaseTransfer(record); // nothing to release
}

TEST_F(Transfers, EveryOperationNeedsARecord) {
    char buffer[4];
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"SendBufferAsync", [&] { port.SendBufferAsync("ab", 2, nullptr); }},
        {"SendTextAsync", [&] { port.SendTextAsync("ab", nullptr); }},
        {"ReceiveBufferAsync", [&] { port.ReceiveBufferAsync(buffer, 4, nullptr); }},
        {"AwaitTransfer", [&] { port.AwaitTransfer(nullptr); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << ": no error";
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), "Invalid Async parameter") << name;
            // -1 stands where no system error was involved. The record is checked first, so no
            // device call is made and no link hears of activity.
            EXPECT_EQ(e.WinErrorCode(), -1);
        }
    }
    EXPECT_TRUE(line->Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Transfers, AWriteAnnouncesActivityAtStartAndItsBytesAtTheAwait) {
    // The literal is split because "\045" would be read as one octal escape, the character '%'.
    // The length 5 keeps the zero byte.
    const std::string bytes("12\0"
                            "45",
                            5);
    // The write completes at once and its count is returned here, yet the link gets its bytes at
    // the await.
    EXPECT_EQ(port.SendTextAsync(bytes, record), 5);
    EXPECT_EQ(log.Lines(), (Lines{"L.TxActivity 1"}));
    EXPECT_EQ(port.AwaitTransfer(record), 5);
    EXPECT_EQ(log.Lines(), (Lines{"L.TxActivity 1", "L.TxData " + bytes}));
    EXPECT_EQ(line->Written(), bytes);

    // A pending write reports nothing written at once; the await gives the count.
    line->SetPendingWrites(true);
    log.Clear();
    EXPECT_EQ(port.SendBufferAsync("xyz", 3, record), 0);
    EXPECT_EQ(port.AwaitTransfer(record), 3);
    EXPECT_EQ(log.Lines(), (Lines{"L.TxActivity 1", "L.TxData xyz"}));
}

TEST_F(Transfers, EmptyTextStartsNothing) {
    // Empty text returns before the device is reached and without an activity notice. The record
    // is still unused, so the await gives 0.
    EXPECT_EQ(port.SendTextAsync("", record), 0);
    EXPECT_EQ(port.AwaitTransfer(record), 0);
    EXPECT_EQ(line->CallCount("StartWrite"), 0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(port.SendText(""), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Transfers, AZeroByteWriteHandsNothingToTheLinks) {
    // Unlike empty text, an empty buffer does announce activity; with zero bytes written there is
    // no TxData.
    EXPECT_EQ(port.SendBufferAsync("", 0, record), 0);
    EXPECT_EQ(port.AwaitTransfer(record), 0);
    EXPECT_EQ(log.Lines(), (Lines{"L.TxActivity 1"}));
}

TEST_F(Transfers, SendTextGivesOneTxData) {
    EXPECT_EQ(port.SendText("hello"), 5);
    EXPECT_EQ(log.Lines(), (Lines{"L.TxActivity 1", "L.TxData hello"}));
    EXPECT_EQ(line->Written(), "hello");
}

TEST_F(Transfers, ReceiveBufferReadsWhatIsQueuedAndEndsRxActivity) {
    line->Receive("abcd");
    char buffer[10] = {};
    // Ten bytes are asked for but four are queued, and the read returns with those. It empties the
    // queue, which ends the receive activity.
    EXPECT_EQ(port.ReceiveBuffer(buffer, 10), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(log.Lines(), (Lines{"L.RxActivity 0"}));

    // A read that leaves bytes behind says nothing.
    line->Receive("efgh");
    log.Clear();
    EXPECT_EQ(port.ReceiveBuffer(buffer, 2), 2);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Transfers, AReadOnAWriteRecordDoesNotRepeatTheOldBytes) {
    port.SendTextAsync("old", record);
    port.AwaitTransfer(record);
    line->Receive("abcdef");
    log.Clear();
    char buffer[2];
    // The record was last used for a write. The read must discard the kept copy of "old", or the
    // await would report it as sent again.
    port.ReceiveBufferAsync(buffer, 2, record);
    EXPECT_EQ(port.AwaitTransfer(record), 2);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Transfers, DeviceFailuresBecomeTheirCodes) {
    struct Case {
        const char* operation; // fake device call that fails
        std::function<void(TCustomComPort&, TransferRecord*)> call;
        int code;
    };
    char buffer[8];
    const Case cases[] = {
        {"StartWrite", [](TCustomComPort& p, TransferRecord* r) { p.SendBufferAsync("a", 1, r); },
         CError_WriteFailed},
        {"StartWrite", [](TCustomComPort& p, TransferRecord*) { p.SendText("a"); }, CError_WriteFailed},
        {"StartRead", [&](TCustomComPort& p, TransferRecord* r) { p.ReceiveBufferAsync(buffer, 8, r); },
         CError_ReadFailed},
        {"AwaitTransfer",
         [](TCustomComPort& p, TransferRecord* r) {
             p.SendBufferAsync("a", 1, r);
             p.AwaitTransfer(r);
         },
         CError_WriteFailed},
        {"AwaitTransfer", [&](TCustomComPort& p, TransferRecord*) { p.ReceiveBuffer(buffer, 8); },
         CError_ReadFailed},
        {"Purge", [](TCustomComPort& p, TransferRecord*) { p.CancelTransfers(); }, CError_PurgeFailed},
        {"ClearError", [](TCustomComPort& p, TransferRecord*) { p.QueuedInputCount(); },
         CError_ClearComFailed},
        {"ClearError", [](TCustomComPort& p, TransferRecord*) { p.FetchLineErrors(); },
         CError_ClearComFailed},
        {"GetModemStatus", [](TCustomComPort& p, TransferRecord*) { p.LineSignals(); },
         CError_ModemStatFailed},
    };
    for (const Case& c : cases) {
        // The named device call now fails with system error 31, which must come through unchanged
        // beside the port's own code. A failing await gives the write or the read code, depending
        // on what was started. Setting 0 afterwards lifts the failure for the next case.
        line->Fail(c.operation, 31);
        EXPECT_EQ(Raised([&] { c.call(port, record); }), std::make_pair(c.code, 31)) << c.operation;
        line->Fail(c.operation, 0);
    }
}

TEST_F(Transfers, AFailedStartLeavesNothingToReport) {
    line->Fail("StartWrite", 31);
    EXPECT_EQ(Raised([&] { port.SendTextAsync("lost", record); }).first, CError_WriteFailed);
    line->Fail("StartWrite", 0);
    // A failed start must also drop the copy of the text; otherwise this await would report "lost"
    // as sent.
    EXPECT_EQ(port.AwaitTransfer(record), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Transfers, BadCountsAndAClosedPortAreErrors) {
    char buffer[4];
    // A negative count is refused as an invalid parameter, under the same port code as a failed
    // write or read.
    EXPECT_EQ(Raised([&] { port.SendBufferAsync("a", -1, record); }),
              std::make_pair(int(CError_WriteFailed), ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Raised([&] { port.ReceiveBufferAsync(buffer, -1, record); }),
              std::make_pair(int(CError_ReadFailed), ERROR_INVALID_PARAMETER));
    port.SetConnected(false);
    EXPECT_EQ(Raised([&] { port.SendText("a"); }),
              std::make_pair(int(CError_WriteFailed), ERROR_INVALID_HANDLE));
    EXPECT_EQ(Raised([&] { port.QueuedInputCount(); }).first, CError_ClearComFailed);
}

TEST_F(Transfers, AwaitingAfterTheCloseWhatWasPendingGivesAborted) {
    line->SetPendingWrites(true);
    EXPECT_EQ(port.SendTextAsync("held", record), 0);
    // The close aborts the pending write. The record remains usable, and the await reports the
    // abort as a write error.
    port.SetConnected(false);
    EXPECT_EQ(Raised([&] { port.AwaitTransfer(record); }),
              std::make_pair(int(CError_WriteFailed), ERROR_OPERATION_ABORTED));
}

TEST_F(Transfers, LineSignalsAndQueuedInput) {
    const std::pair<std::uint32_t, TComSignals> cases[] = {
        {0, {}},
        {MS_CTS_ON, {csCTS}},
        {MS_DSR_ON, {csDSR}},
        {MS_RING_ON, {csRing}},
        {MS_RLSD_ON, {csRLSD}},
        {MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON, {csCTS, csDSR, csRing, csRLSD}},
    };
    for (auto [status, signals] : cases) {
        line->SetModemStatus(status);
        // Each status bit maps to one signal; no bits give the empty set and all four bits give
        // all four signals.
        EXPECT_EQ(port.LineSignals(), signals) << status;
    }
    line->Receive("12345");
    EXPECT_EQ(port.QueuedInputCount(), 5);
    // Reading the count clears the error flags without reporting them.
    line->RaiseErrors(CE_FRAME);
    // Both calls go through the device's ClearError, which returns the flags and resets them. The
    // count query therefore uses up CE_FRAME, and the next fetch finds nothing.
    port.QueuedInputCount();
    EXPECT_EQ(port.FetchLineErrors(), TComErrors{});
}
