// mac-station checking forty devices in a row, a mix of good, wrong and silent ones, each
// started by its banner (long: labelled so quick passes skip it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"

using ::testing::SizeIs;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";

std::string Plus(const std::string& address, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X",
                  unsigned(std::stoul(address.substr(6), nullptr, 16) + unsigned(n)));
    return address.substr(0, 6) + buf;
}

} // namespace

// The JSON lines, the record and what the devices got agree device by device; an address a
// wrong device stored is never sent to another; every device holds an address of its own.
TEST(StationVerifyLong, FortyDevicesGoodWrongAndSilentAgreeEverywhere) {
    const int kDevices = 40;
    const std::string kMix = "gwgsg";
    const std::string first = "001122000FFC";
    StationRig rig(first + kTail);
    // Between two devices the line is quiet longer than a silent device's check and the
    // quiet time after it together.
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", QString::number(kDevices), "--delay", "100", "--length",
                          QString::number(12 + kTail.size()), "--log",
                          QString::fromStdString(rig.DeviceLog()), "--report", "colon", "--identity", "SN%n",
                          "--behaviour", QString::fromStdString(kMix), "--between", "1000"});
    StationProcess station(
        STATION_PATH,
        {"--port", QString::fromStdString(devsim.Path()), "--mac-file", QString::fromStdString(rig.MacFile()),
         "--trigger", "console", "simulated device$", "--count", QString::number(kDevices), "--verify",
         R"(ethaddr=(\S+))", "--identify", R"(Serial: (\S+))", "--verify-timeout", "400", "--quiet", "300"},
        rig.ConfigHome());
    ASSERT_EQ(station.Exit(240000), 1) << station.Errors();
    ASSERT_EQ(devsim.WaitFor("done"), "done");
    ASSERT_THAT(station.Lines(), SizeIs(kDevices)) << station.Errors();

    std::string next = first;
    std::vector<std::string> sentTo, events;
    std::set<std::string> held; // what each device stored
    for (int i = 0; i < kDevices; ++i) {
        const char kind = kMix[size_t(i) % kMix.size()];
        const std::string address = next;
        const std::string device = "SN" + std::to_string(i + 1);
        const std::string json = station.Lines()[size_t(i)];
        sentTo.push_back(address);
        EXPECT_THAT(json, ::testing::HasSubstr("\"address\":\"" + address + "\",\"outcome\":\"sent\"")) << i;
        EXPECT_THAT(json, ::testing::HasSubstr("\"device\":\"" + device + "\"")) << i;
        events.push_back(address + " reserved");
        events.push_back(address + " sent");
        next = Plus(address, 1);
        if (kind == 'g') {
            EXPECT_THAT(json, ::testing::HasSubstr("\"verified\":true,\"reported\":\"" + address + "\""))
                << i;
            events.push_back(address + " verified");
            EXPECT_TRUE(held.insert(address).second) << address;
        } else if (kind == 'w') {
            EXPECT_THAT(json, ::testing::HasSubstr("\"verified\":false,\"reported\":\"" + next + "\"")) << i;
            events.push_back(address + " mismatch");
            events.push_back(next + " mismatch");
            EXPECT_TRUE(held.insert(next).second) << next;
            next = Plus(next, 1); // the wrongly stored address is never sent
        } else {
            EXPECT_THAT(json, ::testing::HasSubstr("\"verified\":false,\"reported\":null")) << i;
            events.push_back(address + " unverified");
            EXPECT_TRUE(held.insert(address).second) << address;
        }
    }
    EXPECT_EQ(rig.Received(), sentTo);
    EXPECT_EQ(rig.Events(), events);
    for (const auto& line : rig.Record())
        ASSERT_THAT(line, SizeIs(8));
    EXPECT_EQ(rig.Mac(), next + kTail);
}
