// The window's addresses per board: "보드당 주소 (&A)" under "설정 (&C)", one by default; two
// chosen, the next press gives the board two consecutive addresses, each on record with its board.
#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/WindowRig.h"
#include "station/AddressesSetting.h"
#include "support/DevSimProcess.h"

using ::testing::ElementsAre;

namespace {

// Runs the window against one simulated device process that plays two boards in turn, and follows
// the addresses through the device's own report, the record and mac.txt. The menu choice comes
// before the first press, and each press waits for its own banner, 1 and then 2.
const std::string kFile = "001122AABBCC\r\nCONFIG=1\r\n";

} // namespace

TEST(MainFormAddresses, TwoAddressesPerBoardChosenInTheMenu) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--length", QString::number(kFile.size())});
    WindowRig rig(devsim.Path(), kFile);
    auto* menu = rig.form->findChild<QMenu*>("AddressesA1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QString::fromUtf8("보드당 주소 (&A)"));
    ASSERT_EQ(menu->actions().size(), kMaxAddresses);
    EXPECT_TRUE(menu->actions()[0]->isChecked()) << "one address per device, as designed, until chosen";
    EXPECT_EQ(menu->actions()[1]->text(), QString::fromUtf8("2개 (&2)"));

    menu->actions()[1]->trigger();
    EXPECT_EQ(StoredAddresses(), 2);
    ASSERT_TRUE(rig.BannerSeen(1));
    rig.form->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122AABBCC");
    // One press leaves four record lines, reserved and sent for both addresses, so four must be
    // there before the second press and eight before the comparison.
    ASSERT_TRUE(WaitUntil([&] { return rig.Record().size() >= 4; }, 10000)) << rig.Log();
    ASSERT_TRUE(rig.BannerSeen(2));
    rig.form->ToolButton1->click();
    EXPECT_EQ(devsim.WaitFor("address", 2), "address 001122AABBCE");
    ASSERT_TRUE(WaitUntil([&] { return rig.Record().size() >= 8; }, 10000)) << rig.Log();
    std::vector<std::string> lines;
    for (const auto& f : rig.Record())
        lines.push_back(f[3] + " " + f[4] + " " + f[7]);
    // Within each phase the extra address comes first and names its board, then the board's own
    // address carries the count.
    EXPECT_THAT(lines,
                ElementsAre("001122AABBCD reserved board=001122AABBCC", "001122AABBCC reserved addresses=2",
                            "001122AABBCD sent board=001122AABBCC", "001122AABBCC sent addresses=2",
                            "001122AABBCF reserved board=001122AABBCE", "001122AABBCE reserved addresses=2",
                            "001122AABBCF sent board=001122AABBCE", "001122AABBCE sent addresses=2"));
    // Four addresses used from ...CC leave ...D0 as the next; only the 12 digits are compared,
    // since the CONFIG text follows them.
    EXPECT_EQ(rig.dir.Read("mac.txt").substr(0, 12), "001122AABBD0");
}
