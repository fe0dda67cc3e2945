// The port watch on Windows, on a COM port of Wine (win32_com_ports.sh): a port another
// program holds is not usable and says so; the watch reports it ready once it is let go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "device/PortWatch.h"
#include "device/SerialDevice.h"

using namespace cport;

TEST(Win32PortWatch, AHeldPortIsReadyOnceItIsLetGo) {
    const char* name = std::getenv("CPORT_TEST_COM_A");
    ASSERT_TRUE(name) << "run by win32_com_ports.sh, which makes the ports";
    const std::string path = DevicePathFor(name);
    EXPECT_TRUE(PortWatch::Usable(path));

    std::unique_ptr<SerialDevice> holder = CreateSystemSerialDevice();
    ASSERT_EQ(holder->Open(path), 0);
    std::string why;
    EXPECT_FALSE(PortWatch::Usable(path, &why));
    EXPECT_NE(why.find("in use by another program"), std::string::npos) << why;

    std::promise<void> ready;
    std::promise<std::string> reported;
    bool said = false;
    PortWatch::Options options;
    options.reportAfter = std::chrono::milliseconds(0);
    PortWatch watch(
        path, [&] { ready.set_value(); },
        [&](const std::string& text) {
            if (!said) reported.set_value(text);
            said = true;
        },
        options);
    auto unusable = reported.get_future();
    ASSERT_EQ(unusable.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(unusable.get().find("in use"), std::string::npos);
    auto back = ready.get_future();
    EXPECT_EQ(back.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout); // still held
    holder->Close();
    EXPECT_EQ(back.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}
