/*
 * Writes small production records and checks when BurntWithOutcomeUnknown calls an address used up
 * without a known result. One test appends a reservation and the lines of each case; the other
 * leaves a reservation open and has SettleUnfinished write its end. Both close the record before
 * asking about it by file, station and address.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/ProductionRecord.h"
#include "station/UnknownOutcome.h"
#include "support/TempDir.h"

TEST(UnknownOutcome, OnlyThisStationsLastFailureWithItsOutcomeUnknown) {
    const std::string a = "001122AABBCC";
    const struct {
        const char* name;
        std::vector<TRecordLine> lines; // after the reservation of a at "here"
        const char* station;
        // True needs a last line for the address that is "failed", from the asking station and
        // with its outcome unknown; a later "verified" line takes that back.
        bool burnt;
    } cases[] = {
        {"a dialogue that lost its board",
         {{"t", {"here", "p"}, a, "failed", 0, 12, "step=setenv: the port closed; the outcome is unknown"}},
         "here",
         true},
        {"another station's",
         {{"t", {"here", "p"}, a, "failed", 0, 12, "step=setenv: gone; the outcome is unknown"}},
         "there",
         false},
        {"the board's own failure",
         {{"t", {"here", "p"}, a, "failed", 0, 12, "step=saveenv: the board says \"Failed (1)\""}},
         "here",
         false},
        {"sent and verified later",
         {{"t", {"here", "p"}, a, "failed", 0, 12, "x; the outcome is unknown"},
          {"t", {"here", "p"}, a, "verified", 12, 12, ""}},
         "here",
         false},
        {"given back",
         {{"t", {"here", "p"}, a, "given-back", 0, 12, "already-set: the board holds 02:00:00:00:00:07"}},
         "here",
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TProductionRecord record;
        record.Open(dir.Path());
        record.Append({"t", {"here", "p"}, a, "reserved", 0, 12, ""});
        for (const TRecordLine& line : c.lines)
            record.Append(line);
        record.Close();
        EXPECT_EQ(BurntWithOutcomeUnknown(dir.File(TProductionRecord::kFileName), c.station, a), c.burnt)
            << c.name;
        // The next address has no line in the record, so the answer is no in every case.
        EXPECT_FALSE(
            BurntWithOutcomeUnknown(dir.File(TProductionRecord::kFileName), c.station, "001122AABBCD"))
            << c.name;
    }
}

// A reservation the program never settled is failed at the next start with its outcome unknown.
TEST(UnknownOutcome, SettledAtStartCounts) {
    TempDir dir;
    {
        // The scope ends with "reserved" as the last line, as a stopped program leaves it, and
        // before the second Open.
        TProductionRecord record;
        record.Open(dir.Path());
        record.Append({"t", {"here", "p"}, "001122AABBCC", "reserved", 0, 12, ""});
    }
    TProductionRecord record;
    record.Open(dir.Path());
    record.SettleUnfinished();
    record.Close();
    EXPECT_TRUE(BurntWithOutcomeUnknown(dir.File(TProductionRecord::kFileName), "here", "001122AABBCC"));
}
