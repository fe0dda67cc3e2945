// The IEEE block of an address: from lists made here (every rule on a few lines), and from
// the lists Debian's ieee-data installs (the blocks the station is run against).
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/IeeeBlock.h"
#include "support/TempDir.h"

namespace {

const std::string kHead = "Registry,Assignment,Organization Name,Organization Address\n";

// Lists shaped like ieee-data's: the registration authority's MA-L parents an MA-M and MA-S.
void WriteLists(const TempDir& dir) {
    dir.Write("oui.csv", kHead + "MA-L,ACBBCC,Plain Maker,Street 1\n"
                                 "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane\n"
                                 "MA-L,FCFCFC,\"Quoted, Comma \"\"Inc\"\"\",\"Road 2, Town\"\n");
    dir.Write("mam.csv", kHead + "MA-M,70B3D59,Medium Owner,Lane 3\n");
    // An owner's name holding an assignment is not an assignment.
    dir.Write("oui36.csv", kHead + "MA-S,70B3D5DD4,Small Owner,\"Way 4, ,70B3D5DD5, x\"\n");
    dir.Write("iab.csv", kHead + "IAB,0050C27D5,Iab Owner,Place 5\n");
    dir.Write(".lastupdate", "1661630937\n");
}

} // namespace

TEST(IeeeBlock, TheMostSpecificListingIsTheBlock) {
    TempDir dir;
    WriteLists(dir);
    struct Case {
        const char* address;
        const char* first;
        const char* last;
        const char* registry;
        const char* owner;
    } cases[] = {
        {"70B3D5DD4FFE", "70B3D5DD4000", "70B3D5DD4FFF", "MA-S", "Small Owner"},
        {"70B3D5DD5000", "70B3D5000000", "70B3D5FFFFFF", "MA-L", "IEEE Registration Authority"},
        {"70B3D59ABCDE", "70B3D5900000", "70B3D59FFFFF", "MA-M", "Medium Owner"},
        {"0050C27D5123", "0050C27D5000", "0050C27D5FFF", "IAB", "Iab Owner"},
        {"ACBBCC103456", "ACBBCC000000", "ACBBCCFFFFFF", "MA-L", "Plain Maker"},
        {"FCFCFC000001", "FCFCFC000000", "FCFCFCFFFFFF", "MA-L", "Quoted, Comma \"Inc\""},
    };
    for (const Case& c : cases) {
        const TIeeeBlock block = FindIeeeBlock(c.address, dir.Path());
        EXPECT_EQ(block.first, c.first) << c.address;
        EXPECT_EQ(block.last, c.last) << c.address;
        EXPECT_EQ(block.registry, c.registry) << c.address;
        EXPECT_EQ(block.owner, c.owner) << c.address;
        EXPECT_EQ(block.listDate, "2022-08-27") << c.address;
        EXPECT_TRUE(block.unlisted.empty()) << c.address;
    }
    EXPECT_EQ(IeeeBlockText(FindIeeeBlock("70B3D5DD4FFE", dir.Path())),
              "MAC block 70:B3:D5:DD:40:00 to 70:B3:D5:DD:4F:FF (4,096 addresses): MA-S of Small Owner, IEEE "
              "list of 2022-08-27");
}

// Not listed, no lists on the machine, or locally administered: the 24-bit block of the
// address's lower half, as it always was, and the reason is said.
TEST(IeeeBlock, AnAddressInNoListingIsATwentyFourBitBlockAndSaysWhy) {
    TempDir lists, empty;
    WriteLists(lists);
    struct Case {
        const char* address;
        const TempDir& folder;
        const char* why;
    } cases[] = {
        {"103456789ABC", lists, "in none of the IEEE lists of 2022-08-27"},
        {"103456789ABC", empty, "are not on this machine"},
        {"ACBBCC103456", empty, "are not on this machine"},
        // Listed or not, a locally administered address is in no IEEE block.
        {"02BBCC000000", lists, "locally administered"},
    };
    for (const Case& c : cases) {
        const TIeeeBlock block = FindIeeeBlock(c.address, c.folder.Path());
        const std::string upper = std::string(c.address).substr(0, 6);
        EXPECT_EQ(block.first, upper + "000000") << c.address;
        EXPECT_EQ(block.last, upper + "FFFFFF") << c.address;
        EXPECT_EQ(block.Size(), 1u << 24) << c.address;
        EXPECT_TRUE(block.registry.empty()) << c.address;
        EXPECT_NE(block.unlisted.find(c.why), std::string::npos) << block.unlisted;
        EXPECT_NE(IeeeBlockText(block).find("taken as a 24-bit block"), std::string::npos) << c.address;
    }
}

TEST(IeeeBlock, TheFirstByteTellsMulticastAndLocallyAdministered) {
    struct Case {
        const char* address;
        bool multicast, local;
    } cases[] = {{"001122334455", false, false},
                 {"011122334455", true, false},
                 {"021122334455", false, true},
                 {"FF1122334455", true, true},
                 {"AC1122334455", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsMulticastAddress(c.address), c.multicast) << c.address;
        EXPECT_EQ(IsLocallyAdministered(c.address), c.local) << c.address;
    }
}

// The installed lists: ieee-data is among the project's packages.
TEST(IeeeBlock, TheInstalledListsKnowTheRegistrationAuthoritysSmallBlocks) {
    struct stat st {};
    if (stat((std::string(kIeeeDataFolder) + "oui36.csv").c_str(), &st) != 0)
        GTEST_SKIP() << "Debian's ieee-data is not installed (scripts/deps.sh installs it)";
    const TIeeeBlock block = FindIeeeBlock("70B3D5DD4FFE");
    EXPECT_EQ(block.registry, "MA-S");
    EXPECT_EQ(block.first, "70B3D5DD4000");
    EXPECT_EQ(block.last, "70B3D5DD4FFF");
    EXPECT_FALSE(block.owner.empty());
    EXPECT_FALSE(block.listDate.empty());
    EXPECT_NE(FindIeeeBlock("70B3D5DD5000").owner, block.owner) << "the next block is another company's";
}
