// mac-station's retries with the shared ledger: between tries the hand-out stays this station's
// (nothing goes back to the ledger), the record has each try, and the ledger the last try's outcome.
#include <QStringList>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include "LedgerDatabase.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/StationProcess.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr uint64_t kBase = 0x001122000000ull;
const std::string kMacTxt = "000000000000\r\nCONFIG=1\r\n";
const QString kLength = QString::number(kMacTxt.size());

} // namespace

// Boards that leave their first "S" unanswered, on a lease of 1 and of 5: each gets the next
// address at its second try, the ledger has it sent by this station, the record has each try.
TEST(LedgerRetries, TheHandOutStaysWithItsBoardBetweenTries) {
    for (const char* lease : {"1", "5"}) {
        SCOPED_TRACE(std::string("lease ") + lease);
        const std::string conninfo = NewLedgerDatabase(kBase, kBase + 999);
        StationRig rig(kMacTxt);
        DevSimProcess device(DEVSIM_PATH, {"--drop", "1", "--no-banner", "--length", kLength, "--count", "2",
                                           "--log", QString::fromStdString(rig.DeviceLog())});
        StationProcess station(MAC_STATION_PATH,
                               QStringList{"--port", QString::fromStdString(device.Path()), "--mac-file",
                                           QString::fromStdString(rig.MacFile()), "--trigger", "enter",
                                           "--timeout", "1000", "--retries", "1", "--ledger",
                                           QString::fromStdString(conninfo), "--range", "line", "--station",
                                           "bench", "--lease", lease},
                               rig.ConfigHome());
        for (int n = 1; n <= 2; ++n) {
            station.Input("\n");
            ASSERT_THAT(station.WaitForLine(n), HasSubstr("\"outcome\":\"sent\"")) << station.Errors();
            EXPECT_THAT(station.Lines()[size_t(n - 1)], HasSubstr("\"tries\":2"));
        }
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 0) << station.Errors();

        std::map<std::string, std::vector<std::string>> tries; // address: its events in the record
        for (const auto& f : rig.Record()) {
            const size_t at = f[7].find("try=");
            tries[f[3]].push_back(f[4] + (at == std::string::npos ? "" : " " + f[7].substr(at)));
        }
        for (const char* address : {"001122000000", "001122000001"})
            EXPECT_THAT(tries[address], ElementsAre("reserved", "no-answer try=1", "reserved try=2", "sent"))
                << address;
        EXPECT_THAT(rig.Received(), ElementsAre("001122000000", "001122000001"));
        std::map<std::string, std::pair<std::string, std::string>> rows;
        for (const auto& row : LedgerRows(conninfo))
            rows[row[0]] = {row[2], row[3]};
        EXPECT_EQ(rows["001122000000"], std::make_pair(std::string("sent"), std::string("bench")));
        EXPECT_EQ(rows["001122000001"], std::make_pair(std::string("sent"), std::string("bench")));
    }
}
