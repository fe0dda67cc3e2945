// A label printed again asks the production record: only an address whose last outcome is
// sent (its check, if any, ended) or verified gets one, and it carries the station, the day
// and the identity the record kept for that hand-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/LabelReprint.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

namespace {

const std::string kHeader = "time,station,port,address,event,sent,total,detail\n";

} // namespace

TEST(LabelReprint, TheRecordsLastOutcomeDecidesAndGivesTheIdentity) {
    struct Case {
        const char* lines;   // of the address 001122AABBCC, after the header
        const char* refusal; // a part of it; empty when the label may be printed
        const char* identity;
    };
    const Case cases[] = {
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,\n", "", ""},
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,device=SN-7\n", "", "SN-7"},
        // An identity may hold "; " itself.
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,verifying\n"
         "T1,st1,/dev/ttyUSB0,001122AABBCC,verified,19,19,reported=001122AABBCC; device=A; B\n",
         "", "A; B"},
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,verifying\n", "sent with its check not ended", ""},
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,verifying\n"
         "T1,st1,/dev/ttyUSB0,001122AABBCC,mismatch,19,19,reported=001122AABBCD; device=SN-8\n",
         "shows it as mismatch", "SN-8"},
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,verifying\n"
         "T1,st1,/dev/ttyUSB0,001122AABBCC,unverified,19,19,reported=; device=SN-9; no report\n",
         "shows it as unverified", "SN-9"},
        // Given back after a hand-out: the last one counts; a label event changes nothing.
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,\n"
         "T2,st1,/dev/ttyUSB0,001122AABBCC,given-back,0,19,\n",
         "shows it as given-back", ""},
        {"T1,st1,/dev/ttyUSB0,001122AABBCC,failed,3,19,\n"
         "T2,st1,/dev/ttyUSB0,001122AABBCC,sent,19,19,device=SN-10\n"
         "T3,st1,/dev/ttyUSB0,001122AABBCC,label-failed,0,0,Connection refused\n",
         "", "SN-10"},
        {"T1,st1,/dev/ttyUSB0,001122AABBCD,sent,19,19,\n", "not in the record", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("mac-record.csv", kHeader + std::string(c.lines));
        const TReprintCheck check = CheckReprint(dir.File("mac-record.csv"), "001122AABBCC");
        if (*c.refusal == '\0')
            EXPECT_TRUE(check.Allowed()) << c.lines << check.refusal;
        else
            EXPECT_THAT(check.refusal, HasSubstr(c.refusal)) << c.lines;
        if (check.outcome) {
            const TLabelContent content = ReprintContent(*check.outcome, "%Y");
            EXPECT_EQ(content.identity, c.identity) << c.lines;
            EXPECT_EQ(content.station, "st1");
            EXPECT_EQ(content.digits, "001122AABBCC");
        }
    }
}

TEST(LabelReprint, TheLabelKeepsTheDayOfItsHandOut) {
    TempDir dir;
    dir.Write("mac-record.csv",
              kHeader + "2025-03-04T23:59:59.000Z,line3:ttyUSB0,/dev/ttyUSB0,001122AABBCC,sent,19,19,\n");
    const TReprintCheck check = CheckReprint(dir.File("mac-record.csv"), "001122AABBCC");
    ASSERT_TRUE(check.Allowed());
    EXPECT_EQ(ReprintContent(*check.outcome, "%Y-%m").date, "2025-03");
    EXPECT_EQ(RecordBeside("/srv/line3/mac.txt"), "/srv/line3/mac-record.csv");
    EXPECT_EQ(RecordBeside("mac.txt"), "mac-record.csv");
}
