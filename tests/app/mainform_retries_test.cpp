// The window's retries: "재시도 (&R)" under "설정 (&C)", none by default; chosen, a board that
// leaves its first "S" unanswered gets the same address at the next try, each try on record.
#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/WindowRig.h"
#include "station/RetrySetting.h"
#include "support/DevSimProcess.h"

using ::testing::ElementsAre;

namespace {

const std::string kFile = "001122AABBCC\r\nCONFIG=1\r\n";

} // namespace

TEST(MainFormRetries, ChosenRetriesTryASilentBoardAgainOnTheSameAddress) {
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "1", "--drop", "1", "--length", QString::number(kFile.size())});
    WindowRig rig(devsim.Path(), kFile);
    auto* menu = rig.form->findChild<QMenu*>("RetriesR1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QString::fromUtf8("재시도 (&R)"));
    ASSERT_EQ(menu->actions().size(), kMaxRetries + 1);
    EXPECT_TRUE(menu->actions()[0]->isChecked()) << "one try, as designed, until chosen";
    EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("없음 (&0)"));
    EXPECT_EQ(menu->actions()[2]->text(), QString::fromUtf8("2회 (&2)"));

    menu->actions()[2]->trigger();
    EXPECT_TRUE(menu->actions()[2]->isChecked());
    EXPECT_EQ(StoredRetries(), 2);
    ASSERT_TRUE(rig.BannerSeen(1));
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.Log().find("Send Config data") != std::string::npos; }, 15000))
        << rig.Log();
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122AABBCC");
    std::vector<std::string> lines;
    for (const auto& f : rig.Record())
        lines.push_back(f[4] + " " + f[7]);
    EXPECT_THAT(lines, ElementsAre("reserved ", "no-answer no answer within 3000 ms;try=1", "reserved try=2",
                                   "sent "));
    EXPECT_NE(rig.Log().find("Error : No Serial response"), std::string::npos);
    EXPECT_NE(rig.Log().find("Try 2 of 3"), std::string::npos);
}
