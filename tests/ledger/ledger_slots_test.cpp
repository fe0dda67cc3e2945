// Several slots of one mac-station (devices on ptys) drawing from one ledger station: one
// name, one journal, one lease. Every address reaches one device at most, and a kill with
// several exchanges in flight burns exactly those, each marked failed, none handed out again.
#include <QStringList>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "LedgerDatabase.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "station/StationName.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"

using ::testing::HasSubstr;

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kMacTxt = "000000000000\r\nCONFIG=1\r\n";
const QString kLength = QString::number(kMacTxt.size());

class LedgerSlotsTest : public ::testing::Test {
protected:
    // A fresh ledger and a fresh folder (mac.txt, record, journal).
    void Fresh() {
        station_.reset();
        devices_.clear();
        conninfo_ = NewLedgerDatabase(kBase, kBase + 999);
        rig_ = std::make_unique<StationRig>(kMacTxt);
    }

    // `count` devices answering after `delayMs`, and one station on all of them (`name`: its
    // --station, none when empty).
    void Start(int count, int lease, int delayMs = 0, const std::string& name = "bench") {
        devices_.clear();
        QStringList args;
        for (int i = 0; i < count; ++i) {
            devices_.push_back(std::make_unique<DevSimProcess>(
                DEVSIM_PATH,
                QStringList{"--count", "10", "--delay", QString::number(delayMs), "--no-banner", "--length",
                            kLength, "--log", QString::fromStdString(rig_->dir.File("devices.log"))}));
            args << "--port" << QString::fromStdString(devices_.back()->Path());
        }
        args << "--mac-file" << QString::fromStdString(rig_->MacFile()) << "--trigger"
             << "enter"
             << "--timeout"
             << "120000"
             << "--ledger" << QString::fromStdString(conninfo_) << "--range"
             << "line"
             << "--lease" << QString::number(lease);
        if (!name.empty()) args << "--station" << QString::fromStdString(name);
        station_ = std::make_unique<StationProcess>(MAC_STATION_PATH, args, rig_->ConfigHome());
        for (const auto& d : devices_)
            ASSERT_TRUE(station_->WaitForError("port " + d->Path() + " open")) << station_->Errors();
    }
    // Presses every slot `rounds` times, each round after the last one's answers; returns the
    // addresses sent.
    std::vector<std::string> Press(int rounds) {
        std::vector<std::string> sent;
        const int count = int(devices_.size());
        for (int round = 0; round < rounds; ++round) {
            const int before = int(station_->Lines().size());
            station_->Input("\n");
            for (int k = 1; k <= count; ++k) {
                const std::string line = station_->WaitForLine(before + k, 30000);
                EXPECT_THAT(line, HasSubstr("\"outcome\":\"sent\"")) << station_->Errors();
                if (line.size() > 24) sent.push_back(line.substr(12, 12));
            }
        }
        return sent;
    }
    // The ledger's state of each address it handed out, by address.
    std::map<uint64_t, std::vector<std::string>> Rows() const {
        std::map<uint64_t, std::vector<std::string>> rows;
        for (const auto& row : LedgerRows(OwnerConnInfo(conninfo_)))
            rows[*ParseMacAddress(row[0])] = row;
        return rows;
    }
    // Every address the devices received; fails on one received twice.
    std::set<std::string> Received() const {
        std::set<std::string> got;
        std::ifstream in(rig_->dir.File("devices.log"));
        for (std::string a; std::getline(in, a);)
            EXPECT_TRUE(got.insert(a).second) << a << " reached a second device";
        return got;
    }

    std::unique_ptr<StationRig> rig_;
    std::string conninfo_;
    std::vector<std::unique_ptr<DevSimProcess>> devices_;
    std::unique_ptr<StationProcess> station_;
};

// Three slots, a hand-out per press and a lease shared by the slots: nine devices, nine
// addresses, each once, all of the one station name (chosen, or the first port's), in the
// ledger and the record, its journal the only one; the record's "reserved" lines name their
// slot, and the unused lease goes back at the end.
TEST_F(LedgerSlotsTest, ThreeSlotsShareOneStation) {
    for (const auto& [lease, chosen] : {std::pair{1, "bench"}, std::pair{4, ""}}) {
        SCOPED_TRACE(lease);
        Fresh();
        Start(3, lease, 0, chosen);
        const std::string name = *chosen ? chosen : StationName("", devices_.front()->Path());
        const std::vector<std::string> sent = Press(3);
        station_->CloseInput();
        EXPECT_EQ(station_->Exit(), 0) << station_->Errors();
        EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 9u);
        EXPECT_EQ(Received().size(), 9u);
        size_t spent = 0;
        for (const auto& [address, row] : Rows()) {
            EXPECT_EQ(row[3], name) << MacAddressDigits(address);
            spent += row[2] == "sent";
            EXPECT_TRUE(row[2] != "leased" && row[2] != "reserved")
                << MacAddressDigits(address) << " " << row[2];
        }
        EXPECT_EQ(spent, 9u);
        const std::string journals = rig_->dir.File("config/state/mac-writer");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(journals), {}), 1);
        std::set<std::string> named;
        for (const auto& line : rig_->Record()) {
            EXPECT_EQ(line[1], name) << line[3] << " " << line[4];
            if (line[4] == "reserved") named.insert(line[7].substr(0, 6));
        }
        EXPECT_EQ(named, (std::set<std::string>{"slot=1", "slot=2", "slot=3"}));
    }
}

// Killed with two exchanges in flight (both "S" sent, no answer yet): the next start marks
// both failed in the ledger and the record, says so, and hands out neither again.
TEST_F(LedgerSlotsTest, AKillWithTwoInFlightBurnsBoth) {
    for (int lease : {1, 3}) {
        SCOPED_TRACE(lease);
        Fresh();
        Start(2, lease, 600000);
        station_->Input("\n");
        for (const auto& d : devices_)
            ASSERT_EQ(d->WaitFor("S"), "S");
        station_->Signal(SIGKILL);
        EXPECT_EQ(station_->Exit(), -1);
        std::set<uint64_t> inFlight;
        for (const auto& line : rig_->Record())
            if (line[4] == "reserved") inFlight.insert(*ParseMacAddress(line[3]));
        ASSERT_EQ(inFlight.size(), 2u);

        Start(2, lease);
        EXPECT_TRUE(station_->WaitForError("was taken before the station stopped")) << station_->Errors();
        const std::vector<std::string> sent = Press(2);
        station_->CloseInput();
        EXPECT_EQ(station_->Exit(), 0) << station_->Errors();
        for (const std::string& a : sent)
            EXPECT_EQ(inFlight.count(*ParseMacAddress(a)), 0u) << a << " was handed out again";
        const auto rows = Rows();
        for (uint64_t a : inFlight) {
            EXPECT_EQ(rows.at(a)[2], "failed") << MacAddressDigits(a);
            bool settled = false;
            for (const auto& line : rig_->Record())
                settled |= line[3] == MacAddressDigits(a) && line[4] == "failed";
            EXPECT_TRUE(settled) << MacAddressDigits(a) << " has no failed line in the record";
        }
    }
}

} // namespace
