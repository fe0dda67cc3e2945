// mac-station over many devices and many kills (long: labelled so quick passes skip it).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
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

// Two hundred devices in a row, each started by its banner: every address in sequence, and
// the record and what the devices received agree line by line.
TEST(StationLong, ProgramsTwoHundredDevicesInARow) {
    const std::string first = "001122000F80";
    StationRig rig(first + kTail);
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "200", "--delay", "0", "--length", QString::number(12 + kTail.size()),
                          "--log", QString::fromStdString(rig.DeviceLog())});
    StationProcess station(STATION_PATH,
                           {"--port", QString::fromStdString(devsim.Path()), "--mac-file",
                            QString::fromStdString(rig.MacFile()), "--trigger", "console", "simulated device",
                            "--count", "200"},
                           rig.ConfigHome());
    ASSERT_EQ(station.Exit(120000), 0) << station.Errors();
    ASSERT_EQ(devsim.WaitFor("done"), "done") << "the last device has logged what it got";
    ASSERT_THAT(station.Lines(), SizeIs(200));
    std::vector<std::string> expected, sent;
    for (int i = 0; i < 200; ++i) {
        expected.push_back(Plus(first, i));
        EXPECT_THAT(station.Lines()[size_t(i)],
                    ::testing::HasSubstr("\"address\":\"" + expected.back() + "\",\"outcome\":\"sent\""));
    }
    for (const auto& line : rig.Record()) {
        ASSERT_THAT(line, SizeIs(8));
        if (line[4] == "sent") sent.push_back(line[3]);
    }
    EXPECT_EQ(rig.Received(), expected);
    EXPECT_EQ(sent, expected);
    EXPECT_THAT(rig.Record(), SizeIs(400)) << "one reserved and one sent line each";
    EXPECT_EQ(rig.Mac(), Plus(first, 200) + kTail);
}

// The station killed with SIGKILL at random moments of its exchanges and started again,
// many times, against one device simulator that keeps playing devices: no device gets an
// address another got, and every address a device received is in the record.
TEST(StationLong, KilledAtRandomMomentsNeverRepeatsAndRecordsEveryAddress) {
    const std::string first = "0011220000F0";
    StationRig rig(first + kTail);
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--delay", "0", "--length", QString::number(12 + kTail.size()), "--config-timeout",
                          "1000", "--log", QString::fromStdString(rig.DeviceLog())});
    std::mt19937 random(20261215);
    const char* points[] = {"S", "answer R", "address"};
    for (int run = 0; run < 30; ++run) {
        StationProcess station(STATION_PATH,
                               {"--port", QString::fromStdString(devsim.Path()), "--mac-file",
                                QString::fromStdString(rig.MacFile()), "--trigger", "console",
                                "simulated device", "--timeout", "1000"},
                               rig.ConfigHome());
        // A moment: the n-th event of one kind from now, then a random fraction of a
        // millisecond or two, so that the kill lands before, during or after each step.
        const std::string point = points[random() % 3];
        const int nth = devsim.Count(point) + 1 + int(random() % 3);
        ASSERT_FALSE(devsim.WaitFor(point, nth, 20000).empty()) << "run " << run << " " << station.Errors();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); // where it lands, not a wait
        station.Signal(SIGKILL);
        EXPECT_EQ(station.Exit(), -1) << "run " << run;
    }

    const std::vector<std::string> received = rig.Received();
    const std::set<std::string> unique(received.begin(), received.end());
    EXPECT_EQ(unique.size(), received.size()) << "an address reached two devices";
    EXPECT_GE(received.size(), 20u) << "the runs programmed devices too";

    // Every received address was reserved in the record; an address is reserved again only
    // after its earlier reservation was given back.
    std::map<std::string, std::string> last; // address -> its last event
    for (const auto& line : rig.Record()) {
        ASSERT_GE(line.size(), 5u);
        const std::string& address = line[3];
        const std::string& event = line[4];
        if (event == "reserved" && last.count(address)) {
            EXPECT_TRUE(last[address] == "given-back" || last[address] == "no-answer")
                << address << " reserved again after " << last[address];
        }
        last[address] = event;
    }
    for (const std::string& address : received)
        EXPECT_TRUE(last.count(address)) << address << " reached a device but is not in the record";
    const std::string onDisk = rig.Mac().substr(0, 12);
    for (const std::string& address : received)
        EXPECT_GT(onDisk, address) << "mac.txt must stay above every address sent";
}
