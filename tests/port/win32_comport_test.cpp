// The port engine on the Win32 device, with two of Wine's COM ports joined back to back
// (win32_com_ports.sh): COM A is the port, COM B its far side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "device/SerialDevice.h"
#include "platform/EComPort.h"
#include "platform/MainThread.h"
#include "port/ComPort.h"
#include "support/OpenError.h"
#include "support/PortRecorder.h"

using namespace cport;
using namespace std::chrono_literals;
using cport::test::OpenError;
using cport::test::PortRecorder;

namespace {

struct Win32Port : ::testing::Test {
    // getenv gives null for an unset variable, which a std::string must not be built from; the
    // empty name makes SetUp fail with a message.
    std::string name = std::getenv("CPORT_TEST_COM_A") ? std::getenv("CPORT_TEST_COM_A") : "";
    std::string farName = std::getenv("CPORT_TEST_COM_B") ? std::getenv("CPORT_TEST_COM_B") : "";
    TComPort port;
    PortRecorder log;
    TComLink link;
    std::unique_ptr<SerialDevice> far = CreateSystemSerialDevice();

    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs, so it has to cope
        // with a port that was never opened.
        ASSERT_FALSE(name.empty() || farName.empty()) << "run by win32_com_ports.sh, which makes the ports";
        // The device prefix is what lets Windows open ports numbered 10 and above.
        ASSERT_EQ(far->Open("\\\\.\\" + farName), 0);
        Dcb dcb;
        dcb.BaudRate = 9600;
        dcb.Flags = dcb::fBinary;
        dcb.ByteSize = 8;
        ASSERT_EQ(far->SetState(dcb), 0);
        CommTimeouts t;
        // A read ends when 100 ms pass between two bytes, and the 5000 ms constant keeps it from
        // waiting forever when none come.
        t.ReadIntervalTimeout = 100;
        t.ReadTotalTimeoutConstant = 5000;
        ASSERT_EQ(far->SetTimeouts(t), 0);
        port.SetPort(name);
        log.HookPort(port);
        log.HookLink(link, "L");
        port.AttachLink(&link);
    }
    void TearDown() override {
        // Closed before the members go: link and log are declared after port and so are destroyed
        // before it, while an open port could still call them.
        port.SetConnected(false);
        port.DetachLink(&link);
    }

    void FarSend(const std::string& bytes) {
        Overlapped ov;
        int rc = far->StartWrite(bytes.data(), std::uint32_t(bytes.size()), ov);
        std::uint32_t n = ov.transferred;
        // A transfer either finishes at once, with its count in ov, or is pending and must be
        // awaited while ov and the buffer still exist.
        if (rc == ERROR_IO_PENDING) rc = far->AwaitTransfer(ov, n);
        ASSERT_EQ(rc, 0);
    }
    std::string FarReceive(std::size_t count) {
        std::string got;
        while (got.size() < count) {
            char buf[256];
            Overlapped ov;
            // Asks for no more than is still missing, so bytes beyond count stay for a later call.
            int rc = far->StartRead(buf, std::uint32_t(std::min(sizeof buf, count - got.size())), ov);
            std::uint32_t n = ov.transferred;
            if (rc == ERROR_IO_PENDING) rc = far->AwaitTransfer(ov, n);
            // A timeout or an error returns what came so far, so the caller's comparison fails
            // instead of the test hanging.
            if (rc != 0 || n == 0) break;
            got.append(buf, n);
        }
        return got;
    }
};

} // namespace

TEST_F(Win32Port, BytesFromTheFarSideReachALink) {
    port.SetConnected(true);
    EXPECT_TRUE(port.HasEventThread());
    log.Clear();
    // The length is given because of the zero byte inside: 5 + 1 + 5 + 1 = 12.
    const std::string bytes("hello\0world\xff", 12);
    FarSend(bytes);
    std::string got;
    ASSERT_TRUE(ServeUntil(
        [&] {
            // The bytes may come in several blocks. The log returns the earlier ones again on each
            // check, so the text is rebuilt from the start, without the label of each line.
            got.clear();
            for (const std::string& line : log.Only({"L.RxData"}))
                got += line.substr(std::string("L.RxData ").size());
            return got.size() >= bytes.size();
        },
        10s));
    EXPECT_EQ(got, bytes);
}

TEST_F(Win32Port, SendTextReachesTheFarSide) {
    port.SetConnected(true);
    EXPECT_EQ(port.SendText("S\r\n"), 3);
    EXPECT_EQ(FarReceive(3), "S\r\n");
}

// The designed text and code, then why: Windows does not say which program holds a port.
TEST_F(Win32Port, APortInUseIsRefusedWithTheReason) {
    port.SetConnected(true);
    EXPECT_EQ(OpenError(name),
              "Unable to open com port (win error code: 5)\n" + name + " is in use by another program.");
    // A port that does not exist gives the plain text and code, with no second line.
    EXPECT_EQ(OpenError("COM198"), "Unable to open com port (win error code: 2)");
    port.SetConnected(false);
    // Opening again after the close shows that the refusal came from the port being held.
    EXPECT_EQ(OpenError(name), "opened");
}
