// The real main window, offscreen, keeping each device's console in the stored folder, and
// saying so when the stored folder cannot take them.
#include <QToolButton>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "app/WindowRig.h"
#include "port/ProgramSettings.h"
#include "support/DevSimProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122AABBCC" + kTail;
const std::string kCheck =
    "\"VerifyPattern\"=\"ethaddr=(\\\\S+)\"\n\"IdentifyPattern\"=\"Serial: (\\\\w+)\"\n";

std::string Stored(const std::string& folder) {
    return kCheck + "\"" + cport::kTranscriptsValue + "\"=\"" + folder + "\"\n";
}

} // namespace

// A verified device: its check line names the transcript, whose .log has the report as the
// device sent it and whose .txt has it as plain text.
TEST(MainFormTranscript, TheCheckLineNamesTheDevicesConsole) {
    TempDir folder;
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "1", "--delay", "300", "--length", QString::number(kFile.size()),
                          "--report", "dash", "--identity", "SN%n"});
    std::string path = folder.Path();
    if (!path.empty() && path.back() == '/') path.pop_back();
    WindowRig rig(devsim.Path(), kFile, Stored(path));
    ASSERT_TRUE(rig.form->ComPort->Connected());
    ASSERT_EQ(devsim.WaitFor("banner"), "banner");
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.Log().find("검증됨") != std::string::npos; })) << rig.Log();
    const auto record = rig.Record();
    ASSERT_EQ(record.size(), 3u);
    const std::string detail = record[2][7];
    EXPECT_THAT(detail, StartsWith("reported=001122AABBCC; device=SN1; transcript="));
    const std::string name = detail.substr(detail.rfind('=') + 1);
    EXPECT_THAT(name, EndsWith("Z_001122AABBCC_SN1.log"));
    EXPECT_THAT(folder.Read(name), EndsWith("ethaddr=\x1b[33m00-11-22-AA-BB-CC\x1b[0m\r\n"));
    const std::string txt = folder.Read(name.substr(0, name.size() - 4) + ".txt");
    EXPECT_THAT(txt, EndsWith("stored ethaddr=00-11-22-AA-BB-CC\n"));
    EXPECT_THAT(txt, Not(HasSubstr("\x1b")));
    EXPECT_THAT(rig.Log(), Not(HasSubstr("transcripts")));
}

// A stored folder that is gone: the log says so at the start, and the line goes on without.
TEST(MainFormTranscript, AStoredFolderThatCannotBeUsedIsSaid) {
    TempDir scratch;
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "1", "--delay", "300", "--length", QString::number(kFile.size()),
                          "--report", "dash", "--identity", "SN%n"});
    WindowRig rig(devsim.Path(), kFile, Stored(scratch.File("gone")));
    EXPECT_THAT(rig.Log(), HasSubstr("Warning : no transcripts are kept: the transcript folder \"" +
                                     scratch.File("gone") + "\" cannot be used"));
    ASSERT_EQ(devsim.WaitFor("banner"), "banner");
    rig.form->ToolButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return rig.Log().find("검증됨") != std::string::npos; })) << rig.Log();
    EXPECT_EQ(rig.Record().back()[7], "reported=001122AABBCC; device=SN1");
}
