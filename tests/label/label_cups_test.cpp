// Labels through the desktop's printing: a private CUPS server (started here, a Unix
// socket only) takes the job into a file queue; the job is rasterised and its codes read
// back. A queue that refuses, one that does not exist, and a server that stalls or is
// gone give an error, the stalled one within the label's time.
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "label/ELabel.h"
#include "label/LabelSpooler.h"
#include "label/qt/CupsOutput.h"
#include "platform/MainThread.h"
#include "support/BarcodeReader.h"
#include "support/CupsServer.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Clock = std::chrono::steady_clock;

namespace {

TLabelContent Content(const std::string& digits) {
    return {digits, "", "line3", "2026-12-15"};
}

// The codes of a job the queue wrote.
std::vector<std::string> Codes(const std::string& job, const TempDir& dir, const std::string& name) {
    dir.Write(name + ".pdf", job);
    return DecodeCodes({RasterisePdf(dir.File(name + ".pdf"), dir.File(name), 300)});
}

} // namespace

TEST(LabelCups, AQueueGetsEachLabelAsAJobWhoseCodesReadBack) {
    CupsServer cups;
    cups.AddFileQueue("labels");
    TempDir dir;
    TCupsOutput out(TLabelLayout{}, "labels");
    for (const std::string a : {"000000000000", "00FF00FF00FF", "ABCDEFABCDEF"}) {
        EXPECT_EQ(out.Print(Content(a)), "print queue labels");
        const std::string job = cups.NextJob("labels");
        ASSERT_EQ(job.rfind("%PDF", 0), 0u) << a;
        EXPECT_THAT(Codes(job, dir, a), UnorderedElementsAre("CODE-128:" + a, "QR-Code:" + a));
    }
}

TEST(LabelCups, ARefusingOrMissingQueueAndAGoneServerGiveAnError) {
    CupsServer cups;
    cups.AddFileQueue("labels");
    cups.Admin("cupsreject", "labels");
    struct Case {
        const char* queue;
        const char* says;
    };
    for (const Case& c : {Case{"labels", "refused"}, Case{"nosuch", "no print queue \"nosuch\""}}) {
        try {
            TCupsOutput(TLabelLayout{}, c.queue).Print(Content("001122AABBCD"));
            ADD_FAILURE() << c.queue << " took the label";
        } catch (const ELabel& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.queue;
        }
    }
    cups.Stop();
    const auto start = Clock::now();
    EXPECT_THROW(TCupsOutput(TLabelLayout{}, "labels").Print(Content("001122AABBCD")), ELabel);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A server that takes the connection and then answers nothing holds the print; the
// spooler reports the label failed when its time is up, and once the server is back the
// next label prints.
TEST(LabelCups, AStalledServerCostsOneLabelItsTimeAndNoMore) {
    CupsServer cups;
    cups.AddFileQueue("labels");
    std::vector<TLabelResult> results;
    TLabelSpooler spooler(std::make_shared<TCupsOutput>(TLabelLayout{}, "labels"), 1000,
                          [&](const TLabelResult& r) { results.push_back(r); });
    cups.Pause();
    const auto start = Clock::now();
    spooler.Submit(Content("000000000001"));
    ASSERT_TRUE(cport::ServeUntil([&] { return !results.empty(); }, std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(results[0].printed);
    EXPECT_THAT(results[0].error, HasSubstr("no result within 1000 ms"));

    cups.Resume();
    spooler.Submit(Content("000000000002"));
    spooler.Drain();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].printed) << results[1].error;
}
