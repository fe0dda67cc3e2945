// The dialogue runner against devsim's bootloader console on a pty.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DialogueRig.h"
#include "station/UnknownOutcome.h"
#include "support/DevSimProcess.h"
#include "support/PtyPair.h"
#include "support/RecordReader.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The command lines the board ran, empty ones left out, once it has reported the n-th `last`.
std::vector<std::string> Commands(DevSimProcess& board, const std::string& last, int n) {
    EXPECT_NE(board.WaitFor("command " + last, n), "") << "the board did not run " << last;
    std::vector<std::string> out;
    for (const std::string& line : board.Lines())
        if (line.rfind("command ", 0) == 0 && line.size() > 8) out.push_back(line.substr(8));
    return out;
}

} // namespace

TEST(DialogueExchange, ProgramsBootloaderBoards) {
    const struct Case {
        const char* name;
        QStringList options;
        std::vector<std::string> ownBurnt;
        TDialogueEnd end;
        const char* step; // that failed
        std::vector<std::string> commands;
        std::vector<std::string> events;
        const char* disk;   // mac.txt afterwards
        const char* stored; // what devsim saved last, or "" when nothing
    } cases[] = {
        {"a blank board is programmed, reset and verified",
         {},
         {},
         TDialogueEnd::Sent,
         "",
         {"printenv ethaddr", "setenv ethaddr 00:11:22:aa:bb:cc", "saveenv", "reset", "printenv ethaddr"},
         {"reserved", "sent", "verified"},
         "001122AABBCD",
         "saved 00:11:22:aa:bb:cc"},
        {"a board that keeps another address after its reset is a mismatch",
         {"--stores-wrong"},
         {},
         TDialogueEnd::Sent,
         "",
         {"printenv ethaddr", "setenv ethaddr 00:11:22:aa:bb:cc", "saveenv", "reset", "printenv ethaddr"},
         {"reserved", "sent", "mismatch", "mismatch"}, // the second: the address it holds is of the range
         "001122AABBCD",
         "saved 00:11:22:aa:bb:c0"},
        {"a board that holds an address gives the reserved one back",
         {"--ethaddr", "02:00:00:00:00:07"},
         {},
         TDialogueEnd::AlreadySet,
         "printenv",
         {"printenv ethaddr"},
         {"reserved", "already-set"},
         "001122AABBCC",
         ""},
        {"an address this station burnt is the board's own: confirmed",
         {"--ethaddr", "02:00:00:00:00:07"},
         {"020000000007"},
         TDialogueEnd::Confirmed,
         "printenv",
         {"printenv ethaddr"},
         {"reserved", "given-back", "verified"}, // the reserved one back, the board's own verified
         "001122AABBCC",
         ""},
        {"a failed save burns the address",
         {"--save-fails"},
         {},
         TDialogueEnd::Failed,
         "saveenv",
         {"printenv ethaddr", "setenv ethaddr 00:11:22:aa:bb:cc", "saveenv"},
         {"reserved", "failed"},
         "001122AABBCD",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevSimProcess board(DEVSIM_PATH, QStringList{"--u-boot", "--bootdelay", "1"} + c.options);
        DialogueRig rig(board.Path());
        rig.ownBurnt = c.ownBurnt;
        ASSERT_TRUE(rig.Run(20000)) << testing::PrintToString(rig.log) << testing::PrintToString(rig.sent)
                                    << testing::PrintToString(board.Lines());
        ASSERT_EQ(rig.results.size(), 1u);
        const TDialogueResult& r = rig.results[0];
        EXPECT_EQ(DialogueEndText(r.end), std::string(DialogueEndText(c.end)));
        EXPECT_EQ(r.step, c.step);
        const std::string last = c.commands.back();
        const int runs = int(std::count(c.commands.begin(), c.commands.end(), last));
        EXPECT_EQ(Commands(board, last, runs), c.commands);
        EXPECT_EQ(rig.Events(), c.events) << rig.Record();
        EXPECT_EQ(rig.Disk(), c.disk);
        EXPECT_EQ(board.Count("saved"), c.stored[0] ? 1 : 0);
        if (c.stored[0]) {
            EXPECT_EQ(board.WaitFor("saved"), c.stored);
        }
        // Nothing the dialogue typed is left in the board's command line.
        EXPECT_THAT(rig.Type("printenv ethaddr", "\n=> "), HasSubstr("\nethaddr=")) << "stray bytes";
        const int printenvs = int(std::count(c.commands.begin(), c.commands.end(), "printenv ethaddr"));
        EXPECT_EQ(Commands(board, "printenv ethaddr", printenvs + 1).back(), "printenv ethaddr");
        if (c.end == TDialogueEnd::Failed) {
            EXPECT_THAT(r.result.detail, HasSubstr("step=saveenv: the board says \"Failed (1)\""));
            EXPECT_THAT(rig.Record(), HasSubstr("step=saveenv"));
            EXPECT_FALSE(
                BurntWithOutcomeUnknown(rig.dir.File("mac-record.csv"), "test-station", "001122AABBCC"));
            ASSERT_EQ(rig.errors.size(), 1u);
            EXPECT_THAT(rig.errors[0], HasSubstr("The address is not used again"));
        } else {
            EXPECT_THAT(rig.errors, testing::IsEmpty());
        }
        if (c.end == TDialogueEnd::Sent) {
            // The countdown after the reset is stopped by one key, however often it redraws.
            const auto reset = std::find(rig.sent.begin(), rig.sent.end(), "reset\r");
            ASSERT_NE(reset, rig.sent.end());
            EXPECT_EQ(std::vector<std::string>(reset + 1, rig.sent.end()),
                      (std::vector<std::string>{"\x03", "printenv ethaddr\r"}));
            ASSERT_TRUE(r.check);
            const bool wrong = c.options.contains("--stores-wrong");
            EXPECT_EQ(r.check->outcome, wrong ? TCheckOutcome::Mismatch : TCheckOutcome::Verified);
            EXPECT_EQ(r.check->reported, wrong ? "001122AABBC0" : "001122AABBCC");
        }
        if (c.end == TDialogueEnd::AlreadySet || c.end == TDialogueEnd::Confirmed) {
            EXPECT_EQ(r.board, "02:00:00:00:00:07");
        }
        if (c.end == TDialogueEnd::Confirmed) {
            ASSERT_TRUE(r.check);
            EXPECT_EQ(r.check->address, "020000000007");
            EXPECT_EQ(r.check->outcome, TCheckOutcome::Verified);
        }
    }
}

// A board that says nothing: nothing with the address went out, so it goes back, and the
// keys typed to wake the console are all the line got.
TEST(DialogueExchange, SilentBoardGetsNothingAndTheAddressGoesBack) {
    cport::test::PtyPair line;
    DialogueRig rig(line.Path());
    rig.Exchange().SetStepTimeout("prompt", 300);
    ASSERT_TRUE(rig.Run());
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].end, TDialogueEnd::NoAnswer);
    EXPECT_EQ(rig.results[0].step, "prompt");
    EXPECT_EQ(line.Receive(3, std::chrono::milliseconds(2000)), "\x03\r\x03"); // the wake-up, then the abort
    EXPECT_EQ(rig.Disk(), "001122AABBCC");
    EXPECT_THAT(rig.Events(), testing::ElementsAre("reserved", "no-answer"));
}

// With a retry the silent board is tried again from the first step on the same address, each try
// its own hand-out in the record; the last silence gives the address back.
TEST(DialogueExchange, SilenceBeforeTheAddressIsTriedAgain) {
    cport::test::PtyPair line;
    DialogueRig rig(line.Path());
    rig.Exchange().SetStepTimeout("prompt", 300);
    rig.Exchange().SetRetries(1, 0);
    ASSERT_TRUE(rig.Run());
    ASSERT_EQ(rig.results.size(), 1u) << "one board, one end";
    EXPECT_EQ(rig.results[0].end, TDialogueEnd::NoAnswer);
    EXPECT_EQ(rig.Exchange().Tries(), 2);
    EXPECT_EQ(rig.Disk(), "001122AABBCC");
    EXPECT_THAT(rig.Events(), testing::ElementsAre("reserved", "no-answer", "reserved", "no-answer"));
    std::vector<std::string> details;
    for (const auto& f : cport::test::RecordFields(rig.dir.File("mac-record.csv")))
        details.push_back(f[7]);
    EXPECT_THAT(details, testing::ElementsAre("", "step=prompt: no \"^=> $\" within 300 ms;try=1", "try=2",
                                              "step=prompt: no \"^=> $\" within 300 ms;try=2"));
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Try 2 of 2"), rig.log.end());
}

// The line goes away after the address went out: the outcome is unknown, so it is burnt.
TEST(DialogueExchange, LineLostAfterTheAddressBurnsIt) {
    cport::test::PtyPair line;
    DialogueRig rig(line.Path());
    rig.Exchange().Press();
    line.Send("=> ");
    ASSERT_TRUE(rig.Serve([&] { return rig.sent.size() >= 2; }, 10000)); // printenv went out
    line.Send("printenv ethaddr\r\n## Error: \"ethaddr\" not defined\r\n=> ");
    ASSERT_TRUE(rig.Serve([&] { return rig.sent.size() >= 3; }, 10000)); // setenv went out
    EXPECT_THAT(rig.sent.back(), HasSubstr("setenv ethaddr 00:11:22:aa:bb:cc\r"));
    rig.Exchange().GiveBack(TOutcome::GivenBack, "the port closed before the answer");
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].end, TDialogueEnd::Failed);
    EXPECT_EQ(rig.results[0].step, "setenv");
    EXPECT_EQ(rig.Disk(), "001122AABBCD");
    EXPECT_THAT(rig.Events(), testing::ElementsAre("reserved", "failed"));
    EXPECT_THAT(rig.Record(), HasSubstr("step=setenv: the port closed"));
    // The board may hold it: if it comes back saying so, it is its own.
    EXPECT_TRUE(BurntWithOutcomeUnknown(rig.dir.File("mac-record.csv"), "test-station", "001122AABBCC"));
}

// One prompt answers one expect, and a dialogue from a file runs as the built-in does.
TEST(DialogueExchange, OnePromptAnswersOneExpect) {
    cport::test::PtyPair line;
    TempDir files;
    files.Write("two.dialogue", "no-echo\n"
                                "step one\n"
                                "line \"go {mac-plain}\"\n"
                                "expect \"^> $\"\n"
                                "expect \"^> $\" 300ms\n");
    DialogueRig rig(line.Path(), files.File("two.dialogue"));
    rig.Exchange().Press();
    EXPECT_EQ(line.Receive(16), "go 001122AABBCC\r");
    line.Send("> ");
    ASSERT_TRUE(rig.Serve([&] { return !rig.results.empty(); }, 10000));
    EXPECT_EQ(rig.results[0].end, TDialogueEnd::Failed);
    EXPECT_THAT(rig.results[0].result.detail, HasSubstr("step=one: no \"^> $\" within 300 ms"));
    rig.results.clear();
    rig.Exchange().Press();
    EXPECT_EQ(line.Receive(16), "go 001122AABBCD\r");
    line.Send("> \r\n> ");
    ASSERT_TRUE(rig.Serve([&] { return !rig.results.empty(); }, 10000));
    EXPECT_EQ(rig.results[0].end, TDialogueEnd::Sent);
    EXPECT_THAT(rig.Events(), testing::ElementsAre("reserved", "failed", "reserved", "sent"));
}

// The line goes away while the board restarts after its save: the address is in it, so the
// outcome stays sent and only the check is left open.
TEST(DialogueExchange, LineLostAfterTheSaveLeavesTheCheckUnverified) {
    cport::test::PtyPair line;
    DialogueRig rig(line.Path());
    rig.Exchange().Press();
    const auto answer = [&](size_t sends, const std::string& output) {
        ASSERT_TRUE(rig.Serve([&] { return rig.sent.size() >= sends; }, 10000)) << sends;
        line.Send(output);
    };
    answer(1, "=> ");
    answer(2, "printenv ethaddr\r\n## Error: \"ethaddr\" not defined\r\n=> ");
    answer(3, "setenv ethaddr 00:11:22:aa:bb:cc\r\n=> ");
    answer(4, "saveenv\r\nSaving Environment to Flash... OK\r\n=> ");
    ASSERT_TRUE(rig.Serve([&] { return rig.sent.size() >= 5; }, 10000));
    EXPECT_EQ(rig.sent.back(), "reset\r");
    rig.Exchange().GiveBack(TOutcome::GivenBack, "the port closed before the answer");
    ASSERT_EQ(rig.results.size(), 1u);
    const TDialogueResult& r = rig.results[0];
    EXPECT_EQ(r.end, TDialogueEnd::Sent);
    EXPECT_EQ(r.step, "reset");
    ASSERT_TRUE(r.check);
    EXPECT_EQ(r.check->outcome, TCheckOutcome::Unverified);
    EXPECT_THAT(rig.Events(), testing::ElementsAre("reserved", "sent", "unverified"));
    EXPECT_EQ(rig.Disk(), "001122AABBCD");
    EXPECT_EQ(rig.Exchange().State(), TExchangeState::Idle);
}

TEST(DialogueExchange, TheDesignedExchangeIsNotRunAsADialogue) {
    cport::test::PtyPair line;
    EXPECT_THROW(DialogueRig(line.Path(), "designed"), EDialogue);
}
