// The dialogue runner against a real U-Boot in QEMU. This QEMU's flash model loses a buffered
// write past its first 4 KiB, so its saveenv fails; the tests hold the outcome against what
// the board holds after a reset of its own, so a QEMU whose save works passes them too.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "DialogueRig.h"
#include "support/QemuUBoot.h"
#include "support/UBootEnv.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A loaded 2-core machine boots QEMU slowly; a real board's defaults stay as they are.
constexpr int kBootMs = 60000;

// Resets the board as a person at its console would, stops the autoboot (there is none
// without a bootcmd) and returns what `printenv ethaddr` says then.
std::string EthaddrAfterReset(DialogueRig& rig) {
    if (rig.Type("reset", "Net:").empty()) return "no restart after reset";
    rig.Forget();
    rig.Write("\x03\r");
    if (!rig.WaitFor("=> ", kBootMs)) return "no prompt after reset";
    const std::string out = rig.Type("printenv ethaddr", "\n=> ");
    const size_t at = out.find("ethaddr=");
    if (at == std::string::npos) return out.find("not defined") != std::string::npos ? "" : "unclear: " + out;
    return out.substr(at + 8, out.find('\r', at) - at - 8);
}

} // namespace

TEST(DialogueUBoot, EnvironmentImagesAsUBootReadsThem) {
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u); // the check value of this CRC
    const std::string image = UBootEnvImage({{"ethaddr", "02:00:00:00:00:07"}, {"bootdelay", "2"}});
    ASSERT_EQ(image.size(), kUBootEnvSize);
    EXPECT_EQ(image.substr(4, 39), std::string("bootdelay=2\0ethaddr=02:00:00:00:00:07\0\0", 39));
    EXPECT_EQ(image.back(), '\xFF');
    const auto vars = ReadUBootEnv(image);
    ASSERT_TRUE(vars);
    EXPECT_EQ(vars->at("ethaddr"), "02:00:00:00:00:07");
    std::string damaged = image;
    damaged[100] = 'x';
    EXPECT_FALSE(ReadUBootEnv(damaged));
}

TEST(DialogueUBoot, BlankBoardOutcomeIsWhatItHoldsAfterReset) {
    QemuUBoot board;
    DialogueRig rig(board.Path());
    rig.Exchange().SetStepTimeout("prompt", kBootMs);
    rig.Exchange().SetStepTimeout("reset", kBootMs);
    board.Start();
    ASSERT_TRUE(rig.Run(4 * kBootMs)) << testing::PrintToString(rig.log);
    ASSERT_EQ(rig.results.size(), 1u);
    const TDialogueResult& r = rig.results[0];
    const std::string held = EthaddrAfterReset(rig);
    const auto flash = ReadUBootEnv(board.StopAndReadEnvironment(kUBootEnvSize));
    EXPECT_EQ(rig.Disk(), "001122AABBCD"); // spent either way: it reached the board
    if (r.end == TDialogueEnd::Sent) {
        ASSERT_TRUE(r.check);
        EXPECT_EQ(r.check->outcome, TCheckOutcome::Verified);
        EXPECT_EQ(held, "00:11:22:aa:bb:cc");
        ASSERT_TRUE(flash);
        EXPECT_EQ(flash->at("ethaddr"), "00:11:22:aa:bb:cc");
        EXPECT_THAT(rig.Events(), ElementsAre("reserved", "sent", "verified"));
    } else {
        EXPECT_EQ(DialogueEndText(r.end), std::string("failed"));
        EXPECT_EQ(r.step, "saveenv");
        EXPECT_THAT(r.message, HasSubstr("Failed"));
        EXPECT_EQ(held, ""); // the running environment held it; the flash does not
        EXPECT_TRUE(!flash || !flash->count("ethaddr"));
        EXPECT_THAT(rig.Events(), ElementsAre("reserved", "failed"));
        EXPECT_THAT(rig.Record(), HasSubstr("step=saveenv"));
        ASSERT_EQ(rig.errors.size(), 1u);
        EXPECT_THAT(rig.errors[0], HasSubstr("00:11:22:AA:BB:CC"));
    }
}

TEST(DialogueUBoot, BoardHoldingAnAddressIsAlreadySet) {
    QemuUBoot board(UBootEnvImage({{"ethaddr", "02:00:00:00:00:07"}, {"bootdelay", "2"}}));
    DialogueRig rig(board.Path());
    rig.Exchange().SetStepTimeout("prompt", kBootMs);
    board.Start();
    ASSERT_TRUE(rig.Run(2 * kBootMs)) << testing::PrintToString(rig.log);
    ASSERT_EQ(rig.results.size(), 1u);
    const TDialogueResult& r = rig.results[0];
    EXPECT_EQ(DialogueEndText(r.end), std::string("already-set")) << testing::PrintToString(rig.Transcript());
    EXPECT_EQ(r.board, "02:00:00:00:00:07");
    EXPECT_TRUE(std::none_of(rig.sent.begin(), rig.sent.end(),
                             [](const std::string& s) { return s.find("setenv") != std::string::npos; }));
    EXPECT_EQ(rig.Disk(), "001122AABBCC"); // given back
    EXPECT_THAT(rig.Events(), ElementsAre("reserved", "already-set"));
    EXPECT_THAT(rig.Record(), HasSubstr("already-set,0,12,the board holds 02:00:00:00:00:07"));
    EXPECT_EQ(EthaddrAfterReset(rig), "02:00:00:00:00:07");
}
