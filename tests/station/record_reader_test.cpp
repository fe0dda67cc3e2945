// The record read back field for field as the station wrote it, across the reader's blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/ProductionRecord.h"
#include "station/RecordReader.h"
#include "support/TempDir.h"

using ::testing::ElementsAreArray;

// Lines of every shape, plain and quoted (a detail with commas, quotes and line ends), long
// enough together that lines straddle the reader's 1 MiB blocks at many offsets; damaged
// lines among them are named by the number an editor shows.
TEST(RecordReader, ReadsBackWhatTheRecordWroteAcrossBlocks) {
    // The plain details are written bare; those with a comma, a quote or a line end need CSV
    // quoting, and two of them run over more than one line of the file.
    const std::string details[] = {"",
                                   "device=SN-1",
                                   "serial=A;transcript=x.log",
                                   "write failed, 7 of 19 bytes",
                                   "no answer \"R\" within 3000 ms",
                                   "port lost\nthen back",
                                   std::string(300, 'x'),
                                   "a,\"b\",\r\nc"};
    std::string text = std::string(TProductionRecord::kHeader) + "\n";
    std::vector<std::string> expected;
    std::vector<size_t> expectedDamage;
    // Number of the last line written so far; it starts at 1 for the header.
    size_t line = 1;
    // Goes on to 3 MiB, 3145728 bytes, so the reader has to carry unfinished lines over more than
    // one block boundary.
    for (size_t i = 0; text.size() < 3 * (1 << 20); ++i) {
        if (i % 997 == 500) {
            text += "2027-01-04T05:00:00.000Z,a,b,c,d,1,2,e,f\n"; // nine fields
            // Incremented first, because `line` still names the line before this one. Nothing goes
            // into `expected`: a damaged line must be reported and not delivered.
            expectedDamage.push_back(++line);
            continue;
        }
        if (i % 1511 == 700) {
            text += "2027-01-04T05:00:00.000Z,a,b,c,reserved,x,2,\n"; // sent not a number
            expectedDamage.push_back(++line);
            continue;
        }
        const std::string& detail = details[i % std::size(details)];
        // Twelve digits and the terminating NUL: i = 255 gives 0011000000FF.
        char address[13];
        std::snprintf(address, sizeof address, "0011%08zX", i);
        const TRecordLine l{"2027-01-04T05:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                                ":00.123Z",
                            {"line" + std::to_string(i % 7), "/dev/ttyUSB" + std::to_string(i % 3)},
                            address,
                            i % 2 ? "sent" : "reserved",
                            i % 20,
                            19,
                            detail};
        const std::string written = RecordLineText(l);
        // The occasional CR LF checks that the CR is taken as part of the line end and does not
        // stick to the last field.
        text += written + (i % 4999 == 3 ? "\r\n" : "\n");
        // A quoted line end also starts a new line in an editor, so "port lost\nthen back" moves
        // the count on by 2. Counting records instead would misnumber the damage after it.
        line += 1 + size_t(std::count(written.begin(), written.end(), '\n'));
        // Holds the detail as it was before quoting, so a match proves that the reader undoes the
        // quotes. No field contains "|", which keeps the joined text unambiguous.
        expected.push_back(l.time + "|" + l.place.station + "|" + l.place.port + "|" + l.address + "|" +
                           l.event + "|" + std::to_string(l.sent) + "|19|" + detail);
    }
    TempDir dir;
    dir.Write("mac-record.csv", text);
    std::vector<std::string> got;
    std::vector<size_t> damage;
    long long lastMs = -1;
    TRecordReader reader;
    // Damaged lines go to the second callback and do not make the read fail: the result is still
    // 0. The header reaches neither callback, or the counts below would differ.
    ASSERT_EQ(reader.Read(
                  dir.File("mac-record.csv"),
                  [&](const TRecordFields& f) {
                      got.push_back(std::string(f.time) + "|" + std::string(f.station) + "|" +
                                    std::string(f.port) + "|" + std::string(f.address) + "|" +
                                    std::string(f.event) + "|" + std::string(f.sent) + "|" +
                                    std::string(f.total) + "|" + std::string(f.detail));
                      lastMs = f.timeMs;
                  },
                  [&](size_t n, const std::string&) { damage.push_back(n); }),
              0);
    EXPECT_THAT(damage, ElementsAreArray(expectedDamage));
    // Checked before the loop, which indexes `expected` by the positions of `got`.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "line of exchange " << i;
    long long ms = 0;
    // A time with milliseconds is 24 characters long, so this cuts it off the front of the joined
    // text.
    ASSERT_TRUE(ParseRecordTime(std::string_view(expected.back()).substr(0, 24), ms));
    EXPECT_EQ(lastMs, ms);
}

// The fraction may be left out, but the "T" and the closing "Z" may not. 1709251199999 is the last
// millisecond of a leap day, one short of March 1, 2024; month 13 and hour 24 are refused rather
// than carried over.
TEST(RecordReader, RecordTimes) {
    struct Case {
        const char* text;
        long long ms; // -1: refused
    } cases[] = {{"1970-01-01T00:00:00.000Z", 0},           {"2027-01-04T05:10:00.123Z", 1799039400123LL},
                 {"2027-01-04T05:10:00Z", 1799039400000LL}, {"2024-02-29T23:59:59.999Z", 1709251199999LL},
                 {"2027-01-04T05:10:00.123", -1},           {"2027-01-04 05:10:00.123Z", -1},
                 {"2027-13-04T05:10:00.123Z", -1},          {"2027-01-04T24:10:00.123Z", -1},
                 {"2027-01-04T05:10:0x.123Z", -1}};
    for (const Case& c : cases) {
        long long ms = -1;
        const bool ok = ParseRecordTime(c.text, ms);
        // On a refusal the comparison uses -1 itself, so whatever ParseRecordTime left in `ms`
        // does not count.
        EXPECT_EQ(ok ? ms : -1, c.ms) << c.text;
    }
}
