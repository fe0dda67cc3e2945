// Eight slots programming hands-free (each device announces itself on its console), the
// station killed with SIGKILL at random moments and started again: no address reaches two
// devices, and every address a device received is in the record as possibly in a device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"

using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122000100" + kTail;

} // namespace

TEST(StationSlotsLong, KilledAtRandomMomentsNoAddressReachesTwoDevices) {
    constexpr int kSlots = 8;
    constexpr int kRounds = 6;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    StationRig rig(kFile);
    std::vector<std::unique_ptr<DevSimProcess>> devices;
    for (int i = 0; i < kSlots; ++i)
        devices.push_back(std::make_unique<DevSimProcess>(
            DEVSIM_PATH, QStringList{"--length", QString::number(kFile.size()), "--delay", "20"}));
    QStringList args;
    for (const auto& d : devices)
        args << "--port" << QString::fromStdString(d->Path());
    args << "--mac-file" << QString::fromStdString(rig.MacFile());

    for (int round = 0; round < kRounds; ++round) {
        StationProcess station(STATION_PATH, args + QStringList{"--trigger", "console", "waiting for"},
                               rig.ConfigHome());
        // Some "S" on one of the devices, then the kill: anywhere in an exchange of any slot.
        DevSimProcess& watched = *devices[random() % kSlots];
        const int more = 1 + int(random() % 4);
        ASSERT_FALSE(watched.WaitFor("S", watched.Count("S") + more, 20000).empty())
            << "round " << round << station.Errors();
        station.Signal(SIGKILL);
        station.Exit();
    }
    // A last start settles what the kills left and programs each device once more.
    StationProcess last(STATION_PATH, args + QStringList{"--trigger", "now"}, rig.ConfigHome());
    const int status = last.Exit();
    EXPECT_TRUE(status == 0 || status == 1) << last.Errors();

    std::map<std::string, int> devicesOf;
    for (auto& d : devices)
        for (const std::string& line : d->Lines())
            if (line.rfind("address ", 0) == 0) ++devicesOf[line.substr(8)];
    ASSERT_GT(devicesOf.size(), size_t(kSlots));
    std::set<std::string> spent, reserved;
    for (const auto& f : rig.Record()) {
        if (f[4] == "reserved") reserved.insert(f[3]);
        if (f[4] == "sent" || f[4] == "short" || f[4] == "failed") spent.insert(f[3]);
    }
    for (const auto& [address, count] : devicesOf) {
        EXPECT_EQ(count, 1) << address << " reached " << count << " devices";
        EXPECT_TRUE(reserved.count(address) && spent.count(address))
            << address << " is not in the record as spent";
    }
    // Nothing is left without an outcome.
    std::map<std::string, int> open;
    for (const auto& f : rig.Record()) {
        if (f[4] == "reserved")
            ++open[f[3]];
        else if (f[4] == "sent" || f[4] == "short" || f[4] == "failed" || f[4] == "given-back" ||
                 f[4] == "no-answer")
            --open[f[3]];
    }
    for (const auto& [address, n] : open)
        EXPECT_EQ(n, 0) << address;
}
