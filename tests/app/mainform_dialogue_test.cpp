// The window with a device dialogue in its settings: "MAC입력" runs it against a board whose
// console is a bootloader's; one that cannot be used sends nothing.
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "app/MainForm.h"
#include "app/WindowRig.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Gives the window its dialogue as stored settings text when the rig is built, presses the button
// and compares what both ends say: the record, log and slot panels on one side, the simulated
// bootloader's own output on the other. The tests that program a board wait for the record or the
// panels before they compare; the refusal is expected in the log as soon as the click returns.
const std::string kFile = "001122AABBCC\r\nCONFIG=1\r\n";

} // namespace

TEST(MainFormDialogue, TheStoredDialogueProgramsTheBoard) {
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    WindowRig rig(board.Path(), kFile, "\"Dialogue\"=\"u-boot\"\n");
    EXPECT_THAT(rig.Log(), HasSubstr("Device dialogue u-boot"));
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() >= 3; }, 30000)) << rig.Log();
    EXPECT_THAT(rig.RecordEvents(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC verified"));
    // The board's own word for what it stored, so the result does not rest on the window's record
    // alone.
    EXPECT_EQ(board.WaitFor("saved"), "saved 00:11:22:aa:bb:cc");
    EXPECT_EQ(board.Count("command S"), 0) << "no designed \"S\" reached the bootloader";
    EXPECT_THAT(rig.Log(), HasSubstr("검증됨: 장치가 보고한 주소 00:11:22:AA:BB:CC"));
}

TEST(MainFormDialogue, AStoredDialogueThatCannotBeUsedSendsNothing) {
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    WindowRig rig(board.Path(), kFile, "\"Dialogue\"=\"/no/such/file.dlg\"\n");
    rig.form->ToolButton1->click();
    EXPECT_THAT(rig.Log(),
                HasSubstr("Nothing sent. The stored device dialogue cannot be used: /no/such/file.dlg"));
    EXPECT_TRUE(rig.RecordEvents().empty());
    // A refused press uses up no address: the file still begins with ...CC, and the record above
    // holds no reservation.
    EXPECT_EQ(rig.dir.Read("mac.txt"), kFile);
    EXPECT_EQ(board.Count("command"), 0);
}

// With several slots each runs the stored dialogue with its own board; the panels show each result.
TEST(MainFormDialogue, EverySlotRunsTheStoredDialogue) {
    DevSimProcess first(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    DevSimProcess second(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    GridRig rig({first.Path(), second.Path()}, kFile, "\"Dialogue\"=\"u-boot\"\n");
    ASSERT_EQ(rig.form->Grid->Connected(), 2) << rig.Log();
    EXPECT_THAT(rig.Log(), HasSubstr("Device dialogue u-boot"));
    rig.form->ToolButton1->click();
    for (int n : {1, 2})
        ASSERT_TRUE(WaitUntil([&] { return rig.State(n) == "PASS"; }, 30000)) << rig.Log();
    // Which slot takes which address is left open, so sets are compared. A set also exposes a
    // duplicate: ...CC given to both boards would leave one element where two are expected.
    std::set<std::string> saved{first.WaitFor("saved"), second.WaitFor("saved")};
    EXPECT_EQ(saved, (std::set<std::string>{"saved 00:11:22:aa:bb:cc", "saved 00:11:22:aa:bb:cd"}));
    EXPECT_EQ(first.Count("command S") + second.Count("command S"), 0);
    EXPECT_EQ(std::set<std::string>({rig.Detail(1), rig.Detail(2)}),
              (std::set<std::string>{"00:11:22:AA:BB:CC", "00:11:22:AA:BB:CD"}));
}
