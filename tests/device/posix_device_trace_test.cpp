// The device layer's trace switch: off by default, and when on every device call
// shows its arguments and its result or OS error text.
#include <gtest/gtest.h>

#include "device/DeviceTrace.h"
#include "device/SerialDevice.h"
#include "support/PtyPair.h"

using namespace cport;

TEST(DeviceTrace, OffByDefaultAndShowsCallsWhenOn) {
    EXPECT_FALSE(DeviceTraceEnabled());
    auto dev = CreatePosixSerialDevice();

    testing::internal::CaptureStderr();
    EXPECT_EQ(dev->Open("/dev/cport-missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    SetDeviceTrace(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dev->Open("/dev/cport-missing"), ERROR_FILE_NOT_FOUND);
    test::PtyPair pty;
    EXPECT_EQ(dev->Open(pty.Path()), 0);
    dev->Close();
    const std::string trace = testing::internal::GetCapturedStderr();
    SetDeviceTrace(false);

    EXPECT_NE(
        trace.find("device: open(\"/dev/cport-missing\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = -1: No such "
                   "file or directory"),
        std::string::npos)
        << trace;
    EXPECT_NE(trace.find("device: flock("), std::string::npos) << trace;
    EXPECT_NE(trace.find("TIOCEXCL) = 0"), std::string::npos) << trace;
    EXPECT_NE(trace.find("device: close("), std::string::npos) << trace;
}
