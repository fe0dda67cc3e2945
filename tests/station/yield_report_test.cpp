// The yield report over records written as the station writes them.
#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "station/ProductionRecord.h"
#include "station/RecordReader.h"
#include "station/ReportCommand.h"
#include "station/YieldReport.h"
#include "station/YieldTable.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A record line on a slot; the time is "2027-01-04T" + `clock`.
TRecordLine L(const std::string& clock, const std::string& port, const std::string& address,
              const std::string& event, const std::string& detail = "",
              const std::string& station = "line3") {
    const bool sent = event == "sent" || event == "verified" || event == "mismatch" || event == "unverified";
    return {"2027-01-04T" + clock + ".000Z", {station, port}, address, event, sent ? 19u : 0u, 19, detail};
}

std::string Record(const std::vector<TRecordLine>& lines) {
    std::string text = std::string(TProductionRecord::kHeader) + "\n";
    for (const TRecordLine& l : lines)
        text += RecordLineText(l) + "\n";
    return text;
}

struct TZ {
    explicit TZ(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old) saved = old, had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TZ() {
        if (had)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::string saved;
    bool had = false;
};

TYieldReport Aggregate(const std::string& text, TReportBy by = TReportBy::Day, bool utc = true,
                       std::optional<long long> since = {}, std::optional<long long> until = {},
                       const std::string& shifts = "06:00,14:00,22:00") {
    TempDir dir;
    dir.Write("mac-record.csv", text);
    TYieldAggregator aggregator(by, utc, shifts, since, until);
    TRecordReader reader;
    std::vector<size_t> damaged;
    EXPECT_EQ(reader.Read(
                  dir.File("mac-record.csv"), [&](const TRecordFields& f) { aggregator.Take(f); },
                  [&](size_t line, const std::string&) { damaged.push_back(line); }),
              0);
    EXPECT_THAT(damaged, ElementsAre());
    return aggregator.Finish();
}

const TYieldRow* Row(const TYieldReport& r, const std::string& port, size_t period = 0) {
    for (const TYieldRow& row : r.rows)
        if (row.slot.port == port && row.period == period) return &row;
    return nullptr;
}

std::vector<std::string> PeriodLabels(const TYieldReport& r) {
    std::vector<std::string> out;
    for (const TReportPeriod& p : r.periods)
        out.push_back(p.label);
    return out;
}

} // namespace

// Outcomes, checks and retests per slot: the same board (serial, or the identity a check
// kept) tried again is a retest, and only its first try decides the first-pass yield.
TEST(YieldReport, CountsOutcomesChecksAndRetestsPerSlot) {
    const std::string A = "/dev/ttyUSB0", B = "/dev/ttyUSB1";
    const TYieldReport r = Aggregate(Record({
        // A: SN-1 fails (no answer), then passes verified: one board, one retest, not a first pass.
        L("08:00:00", A, "001122000001", "reserved"),
        L("08:00:03", A, "001122000001", "no-answer", "no answer \"R\" within 3000 ms; serial=SN-1"),
        L("08:01:00", A, "001122000002", "reserved", "serial=SN-1"),
        L("08:01:01", B, "001122000003", "reserved"), // B interleaves with A
        L("08:01:01", A, "001122000002", "sent", "serial=SN-1;transcript=a.log"),
        L("08:01:02", A, "001122000002", "verified", "reported=001122000002; device=SN-1"),
        // B: a mismatch naming another address of the range (its extra line is no exchange).
        L("08:01:02", B, "001122000003", "sent", "device=SN-2"),
        L("08:01:03", B, "001122000003", "mismatch", "reported=001122000009; device=SN-2"),
        L("08:01:03", B, "001122000009", "mismatch", "sent=001122000003; device=SN-2; in a device"),
        // A: a board without serial programmed unchecked (a pass), then a label that failed.
        L("08:02:00", A, "001122000004", "reserved"),
        L("08:02:01", A, "001122000004", "sent"),
        L("08:02:02", A, "001122000004", "label-failed", "printer offline"),
        // B: a check that could not verify is no pass; a short send with a comma in its reason.
        L("08:03:00", B, "001122000005", "reserved"),
        L("08:03:01", B, "001122000005", "sent", "device=SN-3"),
        L("08:03:11", B, "001122000005", "unverified", "reported=; device=SN-3; no report within 10000 ms"),
        L("08:04:00", B, "001122000006", "reserved"),
        L("08:04:02", B, "001122000006", "short", "write timed out, 7 of 19 bytes; serial=SN-4"),
        // A: an outcome settled at a later start whose reservation came before.
        L("08:05:00", A, "001122000007", "reserved"),
        L("09:00:00", A, "001122000007", "failed", "the program stopped before the outcome was known"),
    }));
    ASSERT_EQ(r.periods.size(), 1u);
    const TYieldRow* a = Row(r, A);
    const TYieldRow* b = Row(r, B);
    ASSERT_TRUE(a && b);
    const auto counts = [](const TYieldCounts& c) {
        return std::vector<size_t>{c.exchanges, c.boards,   c.passed,     c.retests, c.programmed,
                                   c.verified,  c.mismatch, c.unverified, c.failed};
    };
    //                                   ex  bo  pa  re  pr  ve  mi  un  fa
    EXPECT_THAT(counts(a->counts), ElementsAre(4, 3, 1, 1, 2, 1, 0, 0, 2));
    EXPECT_THAT(counts(b->counts), ElementsAre(3, 3, 0, 0, 2, 0, 1, 1, 1));
    const std::vector<TYieldLine> lines = YieldLines(r);
    EXPECT_EQ(lines.back().period, "all");
    EXPECT_EQ(YieldPercent(lines.back().counts), "16.7%"); // 1 of 6 boards passed first time

    std::vector<std::string> failures;
    for (const TYieldFailure& f : r.failures)
        failures.push_back(f.slot.port + " " + std::to_string(f.count) + " " + f.reason);
    EXPECT_THAT(failures, ElementsAre(A + " 1 failed: the program stopped before the outcome was known",
                                      A + " 1 no-answer: no answer \"R\" within 3000 ms", B + " 1 mismatch",
                                      B + " 1 short: write timed out, 7 of 19 bytes"));
}

// Reservations a stop left without outcome get it at the next start, after later
// reservations of their slot; an exchange still in progress at the record's end is not
// counted yet.
TEST(YieldReport, OutcomesAfterLaterReservationsFindTheirExchange) {
    const std::string A = "/dev/ttyUSB0";
    const TYieldReport r = Aggregate(Record({
        L("08:00:00", A, "001122000001", "reserved"), L("08:00:01", A, "001122000002", "reserved"),
        L("08:05:00", A, "001122000001", "failed", "the program stopped before the outcome was known"),
        L("08:05:00", A, "001122000002", "given-back", "nothing went out"),
        L("08:06:00", A, "001122000003", "reserved"), L("08:06:01", A, "001122000003", "sent", "serial=S3"),
        L("08:06:02", A, "001122000003", "verified", "device=S3"),
        L("08:07:00", A, "001122000004", "reserved"), // in progress
    }));
    ASSERT_EQ(r.rows.size(), 1u);
    const TYieldCounts& c = r.rows[0].counts;
    EXPECT_EQ(c.exchanges, 3u);
    EXPECT_EQ(c.failed, 2u);
    EXPECT_EQ(c.verified, 1u);
    EXPECT_EQ(c.passed, 1u);
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].reason, "failed: the program stopped before the outcome was known");
    EXPECT_EQ(r.failures[1].reason, "given-back: nothing went out");
}

// A board of two addresses is one exchange: its second address's lines name the board.
TEST(YieldReport, ABoardOfSeveralAddressesIsOneExchange) {
    const std::string A = "/dev/ttyUSB0";
    const TYieldReport r = Aggregate(Record({
        L("08:00:00", A, "001122000002", "reserved", "board=001122000001"),
        L("08:00:00", A, "001122000001", "reserved", "addresses=2"),
        L("08:00:01", A, "001122000002", "sent", "board=001122000001"),
        L("08:00:01", A, "001122000001", "sent", "addresses=2"),
        L("08:01:00", A, "001122000004", "reserved", "board=001122000003"),
        L("08:01:00", A, "001122000003", "reserved", "addresses=2"),
        L("08:01:03", A, "001122000004", "no-answer", "no answer within 3000 ms;board=001122000003"),
        L("08:01:03", A, "001122000003", "no-answer", "no answer within 3000 ms;addresses=2"),
    }));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].counts.exchanges, 2u);
    EXPECT_EQ(r.rows[0].counts.passed, 1u);
}

TEST(YieldReport, DetailSerialPrefersSerialOverIdentity) {
    struct Case {
        const char* detail;
        const char* serial;
    } cases[] = {{"", ""},
                 {"verifying", ""},
                 {"device=SN-1", "SN-1"},
                 {"reported=001122000001; device=SN 7; no report", "SN 7"},
                 {"device=ID;serial=S-9", "S-9"},
                 {"serial=S-9; transcript=x.log", "S-9"},
                 {"why: a=b", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(DetailSerial(c.detail), c.serial) << c.detail;
}

// Periods in local time: a day, a shift and an hour hold the moments the clock of the zone
// says, across midnight and across a change of summer time.
TEST(YieldReport, PeriodsFollowTheLocalClock) {
    const std::string A = "/dev/ttyUSB0";
    auto one = [&](const std::string& clock, const std::string& address) {
        return std::vector<TRecordLine>{L(clock, A, address, "reserved"), L(clock, A, address, "sent")};
    };
    std::vector<TRecordLine> lines;
    for (auto [clock, address] : {std::pair{"05:10:00", "001122000001"},
                                  {"15:30:00", "001122000002"},
                                  {"20:00:00", "001122000003"},
                                  {"21:30:00", "001122000004"}})
        for (const TRecordLine& l : one(clock, address))
            lines.push_back(l);
    const std::string record = Record(lines);
    {
        TZ zone("Asia/Seoul"); // +0900: 05:10Z is 14:10, 15:30Z is 00:30 the next day
        EXPECT_THAT(PeriodLabels(Aggregate(record, TReportBy::Day, false)),
                    ElementsAre("2027-01-04 KST", "2027-01-05 KST"));
        EXPECT_THAT(PeriodLabels(Aggregate(record, TReportBy::Shift, false)),
                    ElementsAre("2027-01-04 14:00-22:00 KST", "2027-01-04 22:00-06:00 KST",
                                "2027-01-05 06:00-14:00 KST"));
        const TYieldReport night = Aggregate(record, TReportBy::Shift, false, {}, {}, "07:30,19:30");
        EXPECT_THAT(PeriodLabels(night),
                    ElementsAre("2027-01-04 07:30-19:30 KST", "2027-01-04 19:30-07:30 KST"));
        EXPECT_EQ(Row(night, A, 1)->counts.exchanges, 3u);
        EXPECT_THAT(night.zones, ElementsAre("KST (+0900)"));
        EXPECT_THAT(PeriodLabels(Aggregate(record, TReportBy::Day, true)), ElementsAre("2027-01-04 UTC"));
        // Idle hours between busy ones are periods of their own (a chart's empty bars), with no rows.
        const TYieldReport hours = Aggregate(record, TReportBy::Hour, true);
        ASSERT_EQ(hours.periods.size(), 17u); // 05:00 to 21:00
        EXPECT_EQ(hours.periods[1].label, "2027-01-04 06:00 UTC");
        std::vector<size_t> busy;
        for (const TYieldRow& row : hours.rows)
            busy.push_back(row.period);
        EXPECT_THAT(busy, ElementsAre(0, 10, 15, 16));
    }
    {
        TZ zone("Europe/Berlin"); // summer time from 2027-03-28 01:00Z
        std::vector<TRecordLine> spring;
        for (auto [clock, address] : {std::pair{"00:30:00", "001122000001"}, {"01:30:00", "001122000002"}})
            for (TRecordLine l : one(clock, address)) {
                l.time.replace(0, 10, "2027-03-28");
                spring.push_back(l);
            }
        const TYieldReport hours = Aggregate(Record(spring), TReportBy::Hour, false);
        EXPECT_THAT(PeriodLabels(hours), ElementsAre("2027-03-28 01:00 CET", "2027-03-28 03:00 CEST"));
        EXPECT_THAT(hours.zones, ElementsAre("CET (+0100)", "CEST (+0200)"));
        const TYieldReport day = Aggregate(Record(spring), TReportBy::Day, false);
        ASSERT_EQ(day.periods.size(), 1u);
        EXPECT_EQ(day.periods[0].endMs - day.periods[0].startMs, 23 * 3600 * 1000LL);
    }
}

TEST(YieldReport, SinceAndUntilTakeLocalTimeUnlessZoned) {
    TZ zone("Asia/Seoul");
    struct Case {
        const char* text;
        bool utc;
        const char* iso; // the same moment in UTC
    } cases[] = {{"2027-01-04", false, "2027-01-03T15:00:00.000Z"},
                 {"2027-01-04T14:10", false, "2027-01-04T05:10:00.000Z"},
                 {"2027-01-04 14:10:30", false, "2027-01-04T05:10:30.000Z"},
                 {"2027-01-04T05:10Z", false, "2027-01-04T05:10:00.000Z"},
                 {"2027-01-04T07:10+02:00", false, "2027-01-04T05:10:00.000Z"},
                 {"2027-01-04T05:10", true, "2027-01-04T05:10:00.000Z"}};
    for (const Case& c : cases) {
        long long expected = 0;
        ASSERT_TRUE(ParseRecordTime(c.iso, expected));
        EXPECT_EQ(ParseReportTime(c.text, c.utc), expected) << c.text;
    }
    for (const char* bad :
         {"yesterday", "2027-13-01", "2027-01-04T25:00", "2027-01-04T05:10+0200", "2027-1-4"})
        EXPECT_THROW(ParseReportTime(bad, false), std::invalid_argument) << bad;

    const std::string A = "/dev/ttyUSB0";
    const std::string record = Record(
        {L("05:00:00", A, "001122000001", "reserved"), L("05:00:01", A, "001122000001", "sent", "serial=S1"),
         L("06:00:00", A, "001122000002", "reserved"), L("06:00:01", A, "001122000002", "sent", "serial=S1"),
         L("07:00:00", A, "001122000003", "reserved"),
         L("07:00:01", A, "001122000003", "sent", "serial=S2")});
    // 14:30 to 16:00 KST holds the second exchange only: a retest of a board first seen before.
    const TYieldReport r =
        Aggregate(record, TReportBy::Day, false, ParseReportTime("2027-01-04T14:30", false),
                  ParseReportTime("2027-01-04T16:00", false));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].counts.exchanges, 1u);
    EXPECT_EQ(r.rows[0].counts.retests, 1u);
    EXPECT_EQ(r.rows[0].counts.boards, 0u);
}

// The command: damaged lines named with file and line, the rest reported, status 1; a
// record quoted as CSV needs (a reason with a comma, a line end, quotes) read whole.
TEST(YieldReport, CommandNamesDamagedLinesAndReportsTheRest) {
    TempDir dir;
    const std::string A = "/dev/ttyUSB0";
    std::string text = Record({L("05:00:00", A, "001122000001", "reserved"),
                               L("05:00:01", A, "001122000001", "failed", "port lost,\nthen \"back\""),
                               L("05:01:00", A, "001122000002", "reserved")});      // lines 2-5
    text += "2027-01-04T05:01:01.000Z,line3,/dev/ttyUSB0,001122000002\n";           // 6: too few fields
    text += RecordLineText(L("05:01:02", A, "001122000002", "sent")) + "\n";        // 7
    text += "2027-01-04 05:02:00,line3,/dev/ttyUSB0,001122000003,reserved,0,19,\n"; // 8: bad time
    text += RecordLineText(L("05:03:00", "/dev/ttyUSB1", "001122000004", "reserved")) + "\n";
    text += RecordLineText(L("05:03:01", "/dev/ttyUSB1", "001122000004", "sent")) + "\n";
    text += "2027-01-04T05:04:00.000Z,line3,/dev/tty"; // 11: cut short by a power cut
    dir.Write("mac-record.csv", text);
    std::ostringstream out, err;
    EXPECT_EQ(RunReportCommand({"--csv", "--utc"}, dir.Path(), out, err), 1);
    const std::string path = dir.File("mac-record.csv");
    EXPECT_THAT(err.str(), HasSubstr(path + ":6: damaged line"));
    EXPECT_THAT(err.str(), HasSubstr(path + ":8: damaged line: bad time"));
    EXPECT_THAT(err.str(), HasSubstr(path + ":11: damaged line: incomplete last line"));
    EXPECT_THAT(err.str(), Not(HasSubstr(":7:")));
    EXPECT_THAT(err.str(), Not(HasSubstr(":4:")));
    EXPECT_THAT(out.str(), HasSubstr("2027-01-04 UTC,line3,/dev/ttyUSB0,2,2,0,1,0,0,0,1,0.5000,0.04\r\n"));
    EXPECT_THAT(out.str(), HasSubstr("2027-01-04 UTC,line3,/dev/ttyUSB1,1,1,0,1,0,0,0,0,1.0000,0.04\r\n"));
    EXPECT_THAT(out.str(), HasSubstr("line3,/dev/ttyUSB0,\"failed: port lost,\nthen \"\"back\"\"\",1\r\n"));

    // Damage-free: status 0; the header checked; a missing record and bad words are status 2.
    dir.Write("good.csv", Record({L("05:00:00", A, "001122000001", "reserved")}));
    std::ostringstream out2, err2;
    EXPECT_EQ(RunReportCommand({"--record", dir.File("good.csv"), "--by", "hour"}, "", out2, err2), 0);
    EXPECT_EQ(err2.str(), "");
    EXPECT_THAT(out2.str(), HasSubstr("Failures by reason\n"));
    // A record's escape sequences never reach the terminal; Hangul takes two columns a character.
    dir.Write("korean.csv", Record({L("05:00:00", A, "001122000001", "reserved", "", "라인\x1b[2J"),
                                    L("05:00:01", A, "001122000001", "sent", "", "라인\x1b[2J")}));
    std::ostringstream out3, err3;
    EXPECT_EQ(RunReportCommand({"--record", dir.File("korean.csv"), "--utc"}, "", out3, err3), 0);
    EXPECT_THAT(out3.str(), Not(HasSubstr("\x1b")));
    EXPECT_THAT(out3.str(), HasSubstr("\n2027-01-04 UTC  라인?[2J  /dev/ttyUSB0  "));
    EXPECT_THAT(out3.str(), HasSubstr("\nall             all       all    "));
    dir.Write("other.csv", "time,place\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--record", dir.File("other.csv")}, 1, ":1: damaged line: not the record's header"},
        {{"--record", dir.File("none.csv")}, 2, "cannot read"},
        {{"--by", "week"}, 2, "--by is hour, shift or day"},
        {{"--shifts", "6:00"}, 2, "HH:MM"},
        {{"--since", "soon"}, 2, "a time is"},
        {{"--html", dir.File("no/such/folder/r.html"), "--record", dir.File("good.csv")}, 2, "cannot write"}};
    for (const Case& c : cases) {
        std::ostringstream o, e;
        EXPECT_EQ(RunReportCommand(c.args, dir.Path(), o, e), c.status) << c.args[0];
        EXPECT_THAT(e.str(), HasSubstr(c.says));
    }
}
