// mac.txt never leaves the IEEE block of its address: the block's end is "Give me a MAC
// address" as a lower half FFFFFF is, a set last address narrows it and never widens it,
// and a multicast address is refused at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "support/TempDir.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kHead = "Registry,Assignment,Organization Name,Organization Address\n";

class LogHost : public TMacExchangeHost {
public:
    std::vector<std::string> sent, log;
    void SendStart(const std::function<void()>& started) override { started(); }
    int SendConfig(const std::string& data) override {
        sent.push_back(data.substr(0, 12));
        return int(data.size());
    }
    void StartTimer() override {}
    void StopTimer() override {}
    void Log(const std::string& line) override { log.push_back(line); }
    void ShowOrigin(const std::string& text) override { log.push_back("origin: " + text); }
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string& message) override { log.push_back("shown: " + message); }
    TExchangePlace Place() override { return {"host", "/dev/ttyS0"}; }
};

// Lists as ieee-data has them around 70-B3-D5: the authority's MA-L, two of its MA-S blocks.
struct Lists {
    TempDir dir;
    Lists() {
        dir.Write("oui.csv", kHead + "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane\n");
        dir.Write("oui36.csv", kHead + "MA-S,70B3D5DD4,First Small Co,Street 1\n"
                                       "MA-S,70B3D5DD5,Next Small Co,Street 2\n");
        dir.Write(".lastupdate", "1661630937\n");
    }
};

std::unique_ptr<TMacFileSource> Source(const TempDir& work, const Lists& lists, const std::string& last = "",
                                       TMacFileIo io = TMacFileIo::System()) {
    auto source = std::make_unique<TMacFileSource>(work.Path(), io);
    source->SetIeeeFolder(lists.dir.Path());
    source->SetLastAddress([last] { return last; });
    return source;
}

void Program(TMacExchange& exchange, int devices) {
    for (int i = 0; i < devices; ++i) {
        exchange.Press();
        exchange.Packet("R");
    }
}

} // namespace

// The case that sent 70B3D5DD5000, the first address of another company's block.
TEST(MacBlock, TheEndOfAnIeeeBlockIsTheEndOfTheAddresses) {
    Lists lists;
    TempDir work;
    work.Write("mac.txt", "70B3D5DD4FFE;config");
    LogHost host;
    {
        TMacExchange exchange(host, Source(work, lists));
        exchange.Load();
        EXPECT_THAT(host.log, ElementsAre("Read mac.txt",
                                          "origin: MAC block 70:B3:D5:DD:40:00 to 70:B3:D5:DD:4F:FF (4,096 "
                                          "addresses): MA-S of First Small Co, IEEE list of 2022-08-27"));
        Program(exchange, 3);
    }
    EXPECT_THAT(host.sent, ElementsAre("70B3D5DD4FFE", "70B3D5DD4FFF"));
    EXPECT_THAT(host.log, Contains("Give me a MAC address"));
    EXPECT_EQ(work.Read("mac.txt"), "70B3D5DD4FFF;config") << "never moved into the next block";

    host.log.clear();
    TMacExchange again(host, Source(work, lists));
    again.Load();
    Program(again, 1);
    EXPECT_THAT(host.sent, ElementsAre("70B3D5DD4FFE", "70B3D5DD4FFF"));
    EXPECT_THAT(host.log, Contains("Give me a MAC address"));
}

// A whole MA-S block, first address to last: 4,096 devices, each its own address, none
// outside the block, then nothing more.
TEST(MacBlock, AWholeSmallBlockRunsToItsEndWithEveryAddressOnce) {
    Lists lists;
    TempDir work;
    work.Write("mac.txt", "70B3D5DD4000;config");
    // Flushing is not what this run is about: writes go to the files, flushes are left out.
    TMacFileIo io = TMacFileIo::System();
    io.fsync = [](int) { return 0; };
    LogHost host;
    TMacExchange exchange(host, Source(work, lists, "", io));
    exchange.Load();
    Program(exchange, 4097);
    ASSERT_EQ(host.sent.size(), 4096u);
    EXPECT_EQ(std::set<std::string>(host.sent.begin(), host.sent.end()).size(), 4096u);
    EXPECT_EQ(host.sent.front(), "70B3D5DD4000");
    EXPECT_EQ(host.sent.back(), "70B3D5DD4FFF");
    for (const std::string& address : host.sent)
        ASSERT_EQ(address.substr(0, 9), "70B3D5DD4") << address;
    EXPECT_EQ(host.log.back(), "Give me a MAC address");
}

// A set last address ends the block sooner where it lies inside it, and is left out, and
// said so, where it would widen it.
TEST(MacBlock, ASetLastAddressNarrowsTheBlockAndNeverWidensIt) {
    struct Case {
        const char* last;
        std::vector<std::string> sent;
        const char* said;
    } cases[] = {
        {"", {"70B3D5DD4FFD", "70B3D5DD4FFE", "70B3D5DD4FFF"}, "First Small Co, IEEE list of 2022-08-27"},
        {"70:B3:D5:DD:4F:FE", {"70B3D5DD4FFD", "70B3D5DD4FFE"}, "the setting ends it at 70:B3:D5:DD:4F:FE"},
        {"70B3D5DD4FFD", {"70B3D5DD4FFD"}, "the setting ends it at 70:B3:D5:DD:4F:FD"},
        {"70B3D5DD4FFC", {}, "the setting ends it at 70:B3:D5:DD:4F:FC"},
        {"70B3D5DD5010",
         {"70B3D5DD4FFD", "70B3D5DD4FFE", "70B3D5DD4FFF"},
         "the set last address 70:B3:D5:DD:50:10 lies outside it and is not used"},
        {"70B3D6000000",
         {"70B3D5DD4FFD", "70B3D5DD4FFE", "70B3D5DD4FFF"},
         "the set last address 70:B3:D6:00:00:00 lies outside it"},
    };
    for (const Case& c : cases) {
        Lists lists;
        TempDir work;
        work.Write("mac.txt", "70B3D5DD4FFD;config");
        LogHost host;
        TMacExchange exchange(host, Source(work, lists, c.last));
        exchange.Load();
        Program(exchange, 4);
        EXPECT_EQ(host.sent, c.sent) << c.last;
        EXPECT_THAT(host.log, Contains(HasSubstr(c.said))) << c.last;
        EXPECT_THAT(host.log, Contains("Give me a MAC address")) << c.last;
    }
}

// A multicast address is refused before anything is written; a locally administered one is
// used, as a 24-bit block, and said so.
TEST(MacBlock, AMulticastAddressIsRefusedAndALocalOneIsSaid) {
    Lists lists;
    {
        TempDir work;
        work.Write("mac.txt", "011122000000;config");
        TMacFileSource source(work.Path());
        source.SetIeeeFolder(lists.dir.Path());
        try {
            source.Open();
            ADD_FAILURE() << "a multicast address was taken";
        } catch (const EMacFile& e) {
            EXPECT_THAT(e.what(), HasSubstr("holds 01:11:22:00:00:00, a multicast address"));
        }
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(work.Read("mac-record.csv"), "") << "nothing was written";
    }
    TempDir work;
    work.Write("mac.txt", "021122FFFFFE;config");
    LogHost host;
    TMacExchange exchange(host, Source(work, lists));
    exchange.Load();
    EXPECT_THAT(host.log, Contains(StartsWith("Warning : MAC block 02:11:22:00:00:00 to 02:11:22:FF:FF:FF "
                                              "(16,777,216 addresses): a locally administered address")));
    Program(exchange, 3);
    EXPECT_THAT(host.sent, ElementsAre("021122FFFFFE", "021122FFFFFF"));
}
