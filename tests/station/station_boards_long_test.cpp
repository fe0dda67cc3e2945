// mac-station on two slots with boards of two addresses and retries, killed with SIGKILL at
// random moments of its tries and sends and started again: no address reaches two boards, and
// every board a device got is in the record with both its addresses.
#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/MacFile.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";

} // namespace

TEST(StationBoardsLong, KilledDuringTriesAndBoardsNeverPutsAnAddressIntoTwoBoards) {
    StationRig rig("001122000010" + kTail);
    std::vector<std::unique_ptr<DevSimProcess>> devices;
    for (const char* log : {"a.log", "b.log"})
        devices.push_back(std::make_unique<DevSimProcess>(
            DEVSIM_PATH,
            QStringList{"--delay", "0", "--drop", "1", "--length", QString::number(12 + kTail.size()),
                        "--config-timeout", "1000", "--log", QString::fromStdString(rig.dir.File(log))}));
    std::mt19937 random(20270104);
    const char* points[] = {"S", "answer none", "answer R", "address"};
    for (int run = 0; run < 16; ++run) {
        StationProcess station(STATION_PATH,
                               {"--port", QString::fromStdString(devices[0]->Path()), "--port",
                                QString::fromStdString(devices[1]->Path()), "--mac-file",
                                QString::fromStdString(rig.MacFile()), "--trigger", "console",
                                "simulated device", "--timeout", "1000", "--retries", "2", "--addresses",
                                "2"},
                               rig.ConfigHome());
        DevSimProcess& device = *devices[random() % 2];
        const std::string point = points[random() % 4];
        const int nth = device.Count(point) + 1 + int(random() % 2);
        ASSERT_FALSE(device.WaitFor(point, nth, 20000).empty()) << "run " << run << " " << station.Errors();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); // where it lands, not a wait
        station.Signal(SIGKILL);
        EXPECT_EQ(station.Exit(), -1) << "run " << run;
    }

    // Each board's two addresses, from the first its device received.
    std::vector<std::string> firsts;
    for (const char* log : {"a.log", "b.log"}) {
        std::istringstream in(rig.dir.Read(log));
        for (std::string line; std::getline(in, line);)
            firsts.push_back(line);
    }
    EXPECT_GE(firsts.size(), 6u) << "the runs programmed boards too";
    std::map<std::string, std::string> boardOf; // address -> the board it went to
    for (const std::string& first : firsts) {
        const std::string second = *NextAddress(first);
        for (const std::string& a : {first, second})
            EXPECT_TRUE(boardOf.emplace(a, first).second) << a << " reached two boards";
    }

    // Every address a board got was reserved for that board; one is reserved again only after
    // its hand-out was given back or got no answer.
    std::map<std::string, std::string> last; // address -> its last event
    std::map<std::string, std::set<std::string>> reservedFor;
    for (const auto& line : rig.Record()) {
        ASSERT_GE(line.size(), 8u);
        const std::string &address = line[3], &event = line[4], &detail = line[7];
        if (event == "reserved") {
            if (last.count(address)) {
                EXPECT_TRUE(last[address] == "given-back" || last[address] == "no-answer")
                    << address << " reserved again after " << last[address];
            }
            const size_t board = detail.find("board=");
            reservedFor[address].insert(board == std::string::npos ? address : detail.substr(board + 6, 12));
        }
        last[address] = event;
    }
    for (const auto& [address, first] : boardOf)
        EXPECT_TRUE(reservedFor[address].count(first))
            << address << " reached board " << first << " unrecorded";
    const std::string onDisk = rig.Mac().substr(0, 12);
    for (const auto& [address, first] : boardOf)
        EXPECT_GT(onDisk, address) << "mac.txt must stay above every address sent";
}
