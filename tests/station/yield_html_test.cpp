// The report's page as a browser shows it: Debian's chromium, headless and offline, reads
// the page; its DOM and a screenshot are checked.
#include <QColor>
#include <QImage>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "station/ProductionRecord.h"
#include "station/ReportCommand.h"
#include "support/TempDir.h"

extern char** environ;

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs chromium on the page with the flags that keep it off the network; its standard output
// goes to `stdoutFile`. Returns the exit status.
int Chromium(const TempDir& dir, const std::vector<std::string>& extra, const std::string& page,
             const std::string& stdoutFile) {
    std::vector<std::string> args = {"timeout",
                                     "--kill-after=10",
                                     "240",
                                     "chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-crash-reporter",
                                     "--user-data-dir=" +
                                         dir.File("profile-" + std::to_string(extra.size()))};
    if (::geteuid() == 0) args.push_back("--no-sandbox"); // its sandbox refuses to run as root
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Chromium's helpers outlive the browser by a moment: they become this program's to reap
    // (a container's first process may never reap them), and what is left of the process
    // group timeout made is killed.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t PixelsOf(const QImage& image, QColor colour) {
    size_t n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).rgb() == colour.rgb()) ++n;
    return n;
}

} // namespace

TEST(YieldHtml, ChromiumShowsTheChartsAndTheRecordsTextsAsText) {
    TempDir dir;
    const std::string hostile = "<script>document.title='owned'</script>&amp;\"'";
    std::vector<TRecordLine> lines;
    // Three days: 3, 1 and 2 boards; a mismatch, a failure whose reason is markup.
    auto add = [&](const std::string& day, const std::string& address, const std::string& outcome,
                   const std::string& check, const std::string& detail = "") {
        const std::string t = "2027-01-0" + day + "T08:00:00.000Z";
        lines.push_back({t, {hostile, "/dev/ttyUSB0"}, address, "reserved", 0, 19, ""});
        lines.push_back({t, {hostile, "/dev/ttyUSB0"}, address, outcome, 19, 19, detail});
        if (!check.empty()) lines.push_back({t, {hostile, "/dev/ttyUSB0"}, address, check, 19, 19, ""});
    };
    add("4", "001122000001", "sent", "verified");
    add("4", "001122000002", "sent", "verified");
    add("4", "001122000003", "sent", "mismatch");
    add("5", "001122000004", "failed", "", "<img src=x onerror=alert(1)>");
    add("6", "001122000005", "sent", "");
    add("6", "001122000006", "sent", "verified");
    std::string record = std::string(TProductionRecord::kHeader) + "\n";
    for (const TRecordLine& l : lines)
        record += RecordLineText(l) + "\n";
    dir.Write("mac-record.csv", record);
    std::ostringstream out, err;
    const std::string page = dir.File("yield.html");
    ASSERT_EQ(RunReportCommand({"--html", page, "--utc"}, dir.Path(), out, err), 0) << err.str();
    const std::string html = dir.Read("yield.html");
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    // Nothing to fetch: the SVG namespace is the page's one URL, and nothing has a source.
    EXPECT_EQ(Count(html, "http:"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_EQ(Count(html, "src="), Count(html, "onerror=alert(1)&gt;")); // the record's text alone

    ASSERT_EQ(Chromium(dir, {"--dump-dom"}, page, dir.File("dom.html")), 0)
        << "is Debian's chromium installed?";
    const std::string dom = dir.Read("dom.html");
    EXPECT_EQ(Count(dom, "<rect class=\"bar\""), 3u);
    for (const char* text : {">3</text>", ">1</text>", ">2</text>", ">2027-01-04 UTC</text>",
                             ">2027-01-06 UTC</text>", ">verified: 3</text>", ">mismatch: 1</text>",
                             ">failed: 1</text>", ">programmed, not checked: 1</text>"})
        EXPECT_THAT(dom, HasSubstr(text));
    EXPECT_THAT(dom, HasSubstr("data-outcome=\"mismatch\""));
    EXPECT_THAT(dom, HasSubstr("<title>Yield report</title>"));
    // The record's markup stayed text: no element came of it.
    EXPECT_THAT(dom, Not(HasSubstr("<script>")));
    EXPECT_THAT(dom, Not(HasSubstr("<img")));
    EXPECT_THAT(dom, HasSubstr("&lt;script&gt;document.title='owned'&lt;/script&gt;&amp;amp;\"'"));
    EXPECT_THAT(dom, HasSubstr("failed: &lt;img src=x onerror=alert(1)&gt;"));

    ASSERT_EQ(Chromium(dir, {"--screenshot=" + dir.File("shot.png"), "--window-size=1000,900"}, page,
                       dir.File("shot.txt")),
              0);
    QImage shot(QString::fromStdString(dir.File("shot.png")));
    ASSERT_FALSE(shot.isNull());
    // The bars (3 + 1 + 2 boards at 60 px a board, 36 px wide) and the stacked bar's parts.
    EXPECT_GT(PixelsOf(shot, QColor("#2b6cb0")), size_t(6 * 50 * 30));
    const size_t verified = PixelsOf(shot, QColor("#2f855a"));
    const size_t mismatch = PixelsOf(shot, QColor("#c53030"));
    EXPECT_GT(mismatch, size_t(80 * 25));
    EXPECT_GT(verified, 2 * mismatch); // 3 of 6 against 1 of 6, legend squares aside
}
