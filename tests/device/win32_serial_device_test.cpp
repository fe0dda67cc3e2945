// The Win32 device on two COM ports of Wine joined back to back (win32_com_ports.sh): what
// one port sends the other receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device/SerialDevice.h"
#include "port/PortDiscovery.h"

#include <windows.h>

using namespace cport;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class Win32Device : public ::testing::Test {
protected:
    void SetUp() override {
        portA = Env("CPORT_TEST_COM_A");
        portB = Env("CPORT_TEST_COM_B");
        ASSERT_FALSE(portA.empty() || portB.empty()) << "run by win32_com_ports.sh, which makes the ports";
        ASSERT_EQ(a->Open("\\\\.\\" + portA), 0);
        ASSERT_EQ(b->Open("\\\\.\\" + portB), 0);
        for (SerialDevice* d : {a.get(), b.get()}) {
            Dcb dcb;
            dcb.BaudRate = 115200;
            dcb.Flags = dcb::fBinary;
            dcb.ByteSize = 8;
            ASSERT_EQ(d->SetState(dcb), 0);
            ASSERT_EQ(d->SetupQueues(4096, 4096), 0);
            ASSERT_EQ(d->SetTimeouts(Timeouts(2000)), 0);
        }
    }

    static CommTimeouts Timeouts(std::uint32_t readTotalMs) {
        CommTimeouts t;
        t.ReadTotalTimeoutConstant = readTotalMs;
        t.WriteTotalTimeoutConstant = 5000;
        return t;
    }

    // Sends all of `bytes` from `from`, awaiting the write as the engine does.
    static void Send(SerialDevice& from, const std::string& bytes) {
        Overlapped ov;
        int rc = from.StartWrite(bytes.data(), std::uint32_t(bytes.size()), ov);
        std::uint32_t n = ov.transferred;
        if (rc == ERROR_IO_PENDING) rc = from.AwaitTransfer(ov, n);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(n, bytes.size());
    }

    // Reads until `count` bytes came or a read gave none within its timeout.
    static std::string Receive(SerialDevice& on, std::size_t count) {
        std::string got;
        while (got.size() < count) {
            std::vector<std::uint8_t> buf(count - got.size());
            Overlapped ov;
            int rc = on.StartRead(buf.data(), std::uint32_t(buf.size()), ov);
            std::uint32_t n = ov.transferred;
            if (rc == ERROR_IO_PENDING) rc = on.AwaitTransfer(ov, n);
            EXPECT_EQ(rc, 0);
            if (rc != 0 || n == 0) break;
            got.append(reinterpret_cast<const char*>(buf.data()), n);
        }
        return got;
    }

    std::string portA, portB;
    std::unique_ptr<SerialDevice> a = CreateSystemSerialDevice();
    std::unique_ptr<SerialDevice> b = CreateSystemSerialDevice();
};

TEST_F(Win32Device, EveryByteValueCrossesBothWays) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    Send(*a, all);
    EXPECT_EQ(Receive(*b, all.size()), all);
    Send(*b, all + all);
    EXPECT_EQ(Receive(*a, 2 * all.size()), all + all);
}

// Wine ends such a read with ERROR_TIMEOUT where Windows succeeds: both are a short count.
TEST_F(Win32Device, ReadThatTimesOutGivesWhatCameAsAShortCount) {
    CommTimeouts quietEnds = Timeouts(10000);
    quietEnds.ReadIntervalTimeout = 200; // the read ends once the line is quiet after "abc"
    ASSERT_EQ(b->SetTimeouts(quietEnds), 0);
    Send(*a, "abc");
    std::uint8_t buf[10] = {};
    Overlapped ov;
    int rc = b->StartRead(buf, sizeof buf, ov);
    std::uint32_t n = ov.transferred;
    if (rc == ERROR_IO_PENDING) rc = b->AwaitTransfer(ov, n);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "abc");
    // Nothing more comes: the next read ends empty at its total timeout.
    ASSERT_EQ(b->SetTimeouts(Timeouts(300)), 0);
    rc = b->StartRead(buf, sizeof buf, ov);
    n = ov.transferred;
    if (rc == ERROR_IO_PENDING) rc = b->AwaitTransfer(ov, n);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(n, 0u);
}

// A pending read ends with 995, whether a purge or the close ends it; its record may be
// awaited after the close.
TEST_F(Win32Device, PendingReadEndsWithAbortOnPurgeAndOnClose) {
    ASSERT_EQ(b->SetTimeouts(Timeouts(0)), 0); // no total timeout: waits for the bytes
    std::uint8_t buf[4];
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "purge");
        Overlapped ov;
        ASSERT_EQ(b->StartRead(buf, sizeof buf, ov), ERROR_IO_PENDING);
        if (byClose)
            b->Close();
        else
            ASSERT_EQ(b->Purge(PURGE_RXABORT), 0);
        std::uint32_t n = 99;
        EXPECT_EQ(b->AwaitTransfer(ov, n), ERROR_OPERATION_ABORTED);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_FALSE(b->IsOpen());
}

TEST_F(Win32Device, DrainWaitsForPendingWritesAndEverythingArrives) {
    std::string text(3000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    Overlapped first, second;
    int r1 = a->StartWrite(text.data(), 1500, first);
    int r2 = a->StartWrite(text.data() + 1500, 1500, second);
    ASSERT_TRUE(r1 == 0 || r1 == ERROR_IO_PENDING);
    ASSERT_TRUE(r2 == 0 || r2 == ERROR_IO_PENDING);
    EXPECT_EQ(a->DrainOutput(10000), 0);
    std::uint32_t n = 0;
    EXPECT_EQ(a->AwaitTransfer(first, n), 0);
    EXPECT_EQ(n, 1500u);
    EXPECT_EQ(a->AwaitTransfer(second, n), 0);
    EXPECT_EQ(n, 1500u);
    EXPECT_EQ(Receive(*b, text.size()), text);
}

// Port names: with and without the device prefix; a missing port; a port held by another
// opening, refused with the reason.
TEST_F(Win32Device, PortNamesMissingAndHeldPorts) {
    a->Close();
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(a->Open("\\\\.\\\\\\.\\" + portA), 0) << "a name that carries the prefix already";
    auto other = CreateSystemSerialDevice();
    EXPECT_EQ(other->Open("\\\\.\\" + portA), ERROR_ACCESS_DENIED);
    EXPECT_EQ(other->OpenRefusal(), portA + " is in use by another program.");
    EXPECT_EQ(other->Open("\\\\.\\COM199"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other->OpenRefusal(), "");
    a->Close();
    EXPECT_EQ(other->Open("\\\\.\\" + portA), 0) << "free again once closed";
}

TEST_F(Win32Device, StopWaitEndsAWaitForEvents) {
    ASSERT_EQ(a->SetEventMask(EV_RXCHAR), 0);
    a->StopWait();
    std::uint32_t mask = 0;
    EXPECT_EQ(a->WaitEvent(mask), ERROR_OPERATION_ABORTED);
    a->ResetStop();
}

// The installed ports are the machine's serial port key; Wine keeps its entries only while
// its server runs, so the test adds its own.
TEST(Win32Ports, InstalledPortsComeFromTheSerialPortKey) {
    ::HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t port[] = L"COM47";
    ASSERT_EQ(::RegSetValueExW(key, L"\\Device\\CportTest47", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                               sizeof port),
              ERROR_SUCCESS);
    std::vector<std::string> ports;
    ListInstalledPorts(ports);
    ::RegDeleteValueW(key, L"\\Device\\CportTest47");
    ::RegCloseKey(key);
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM47"), ports.end());
}

} // namespace

// Events and modem lines need the modem shim under Wine (win32_com_ports.sh loads it).
TEST_F(Win32Device, ArrivingBytesAreAnEventAndTheLinesAreRead) {
    ASSERT_EQ(a->SetEventMask(EV_RXCHAR | EV_CTS), 0);
    Send(*b, "x");
    std::uint32_t mask = 0;
    ASSERT_EQ(a->WaitEvent(mask), 0);
    EXPECT_EQ(mask, std::uint32_t(EV_RXCHAR));
    ComStat stat;
    std::uint32_t errors = 99;
    ASSERT_EQ(a->ClearError(errors, stat), 0);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 1u);
    EXPECT_EQ(Receive(*a, 1), "x");
    std::uint32_t lines = 0;
    ASSERT_EQ(a->GetModemStatus(lines), 0);
    EXPECT_EQ(lines & (MS_CTS_ON | MS_DSR_ON), std::uint32_t(MS_CTS_ON | MS_DSR_ON));
}
