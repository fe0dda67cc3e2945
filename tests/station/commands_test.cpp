// Every command and subcommand a newcomer may type answers --help and --version: on standard
// output, exit status 0, before it looks for a port, a ledger or a label setting.
#include <QProcess>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "platform/ProgramVersion.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

struct TRun {
    int exit = -1;
    std::string out, err;
};

TRun RunCommand(const char* program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.closeWriteChannel();
    TRun r;
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit) return r;
    r.exit = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

struct TCase {
    const char* program;
    const char* name;
    QStringList args;
    const char* says; // the start of the help text
};

const TCase kCases[] = {
    {STATION_PATH, "mac-station", {}, "usage: mac-station"},
    {STATION_PATH, "mac-station", {"ledger"}, "mac-station ledger COMMAND"},
    {STATION_PATH, "mac-station", {"ledger", "init"}, "mac-station ledger COMMAND"},
    {STATION_PATH, "mac-station", {"ledger", "use", "host=db1"}, "mac-station ledger COMMAND"},
    {STATION_PATH, "mac-station", {"label"}, "usage: mac-station"},
    {STATION_PATH, "mac-station", {"label", "001122000010"}, "usage: mac-station"},
    {STATION_PATH, "mac-station", {"label", "use"}, "usage: mac-station"},
    {STATION_PATH, "mac-station", {"label", "use", "png:/nonexistent"}, "usage: mac-station"},
    {STATION_PATH, "mac-station", {"report"}, "Usage: mac-station report"},
    {DEVSIM_PATH, "devsim", {}, "usage: devsim"},
    {VTDUMP_PATH, "vtdump", {}, "usage: vtdump"},
    {VTSCREEN_PATH, "vtscreen", {}, "usage: vtscreen"},
};

TEST(Commands, AnswerHelpAndVersion) {
    for (const TCase& c : kCases) {
        const std::string what = std::string(c.name) + " " + c.args.join(' ').toStdString();
        for (const char* ask : {"--help", "-h"}) {
            TRun r = RunCommand(c.program, QStringList(c.args) << ask);
            EXPECT_EQ(r.exit, 0) << what << " " << ask << ": " << r.err;
            EXPECT_THAT(r.out, StartsWith(c.says)) << what << " " << ask;
        }
        TRun v = RunCommand(c.program, QStringList(c.args) << "--version");
        EXPECT_EQ(v.exit, 0) << what << " --version: " << v.err;
        EXPECT_EQ(v.out, std::string(c.name) + " " + cport::ProgramVersion() + "\n") << what;
        EXPECT_THAT(v.err, IsEmpty()) << what;
    }
    // "help" is a ledger command of its own.
    TRun help = RunCommand(STATION_PATH, {"ledger", "help"});
    EXPECT_EQ(help.exit, 0) << help.err;
    EXPECT_THAT(help.out, StartsWith("mac-station ledger COMMAND"));
}

// A mistake is still one: standard error points to --help, with status 2.
TEST(Commands, UnknownOptionsStayRefused) {
    for (const TCase& c : kCases) {
        if (!c.args.isEmpty()) continue;
        TRun r = RunCommand(c.program, {"--no-such-option"});
        EXPECT_EQ(r.exit, 2) << c.name;
        EXPECT_THAT(r.out, IsEmpty()) << c.name;
        EXPECT_THAT(r.err, HasSubstr("--help")) << c.name;
    }
}

} // namespace
