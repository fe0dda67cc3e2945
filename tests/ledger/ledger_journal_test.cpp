// The journal's file: its stored lines read and written back alike, damaged lines refused
// with their place, a last line cut short, compaction and its recovery. Real files, no server.
#include <gtest/gtest.h>

#include <filesystem>

#include "ledger/ELedger.h"
#include "ledger/LedgerJournal.h"
#include "ledger/LedgerStation.h"
#include "support/TempDir.h"

namespace {

// Holds the journal's text format and its file handling to fixed examples. The first two tests
// give literal lines to DecodeJournalLine and EncodeJournalEntry and touch no file. The tests on
// LedgerJournalFileTest work on A.journal in a temporary folder: they put text there or append to
// it, open it through TLedgerJournal, and compare the entries, the notes and the bytes on disk.
// Open carries most of the rules under test: it refuses damage, drops a cut last line, finishes or
// discards a compaction that was interrupted, and lets one journal object at a time have the file.
constexpr uint64_t kBase = 0x001122000000ull;

// No separator is added because each encoded entry brings its own newline, so the result is the
// exact text of a journal file holding these entries.
std::string Encoded(const std::vector<TJournalEntry>& entries) {
    std::string text;
    for (const auto& e : entries)
        text += EncodeJournalEntry(e);
    return text;
}

// Lines as stations store them today: each reads and is written back byte for byte.
TEST(LedgerJournalTest, StoredLinesReadAndAreWrittenBackUnchanged) {
    // The checks below pick lines by index (0 the header, 8 the first outcome, 15 the mismatch),
    // so a new line belongs at the end of the list.
    const char* lines[] = {
        "# ledger journal of station bench1:ttyUSB0%2C%0Aforged",
        "K,3f9c0a",
        "F,/opt/mac-writer/mac.txt",
        "S,ab12,boot%2C1,host,4711:99",
        "C,ab12",
        "L,001122000000,17",
        "T,001122000001,/dev/ttyUSB0,18",
        "T,001122000002,,19",
        "O,001122000001,sent,40,40,2026-12-15T13:20:08.123Z,/dev/ttyUSB0,no%25 answer%2C late,18,caf\xe9",
        "O,001122000003,short,7,40,2026-12-15T13:20:08.123Z,p,,20,",
        "R,001122000004,21",
        "G,001122000004,21",
        "D,001122000005,22",
        "W,001122000001,18",
        "A,001122000001,18",
        "V,001122000001,18,mismatch,2026-12-15T13:20:09.000Z,p,00:11:22:00:00:09,SN-1,001122000009",
        "V,001122000001,18,verified,2026-12-15T13:20:09.000Z,p,001122000001,,",
        "Y,001122000001,18",
        "E,7321604242711,2,1000017,001122000009",
        "E,,,5,",
    };
    for (const char* line : lines)
        EXPECT_EQ(EncodeJournalEntry(DecodeJournalLine(line)), std::string(line) + "\n") << line;

    TJournalEntry header = DecodeJournalLine(lines[0]);
    EXPECT_EQ(header.kind, TJournalKind::jkHeader);
    // %2C is a comma and %0A a newline. Left unescaped, the newline in this name would start a
    // line of its own in the file.
    EXPECT_EQ(header.text, "bench1:ttyUSB0,\nforged");
    TJournalEntry outcome = DecodeJournalLine(lines[8]);
    EXPECT_EQ(outcome.kind, TJournalKind::jkOutcome);
    // The hand-out comes from the field after the detail, the 18 near the end of the line, not
    // from either byte count.
    EXPECT_EQ(outcome.handout, (THandout{kBase + 1, 18}));
    EXPECT_EQ(outcome.outcome.detail, "no% answer, late");
    // The byte E9 is stored raw and is not valid UTF-8 here, so text fields have to be treated as
    // bytes, not as checked characters.
    EXPECT_EQ(outcome.outcome.device, "caf\xe9");
    EXPECT_EQ(outcome.outcome.sent, 40);
    TJournalEntry check = DecodeJournalLine(lines[15]);
    EXPECT_EQ(check.check.check, TLedgerCheck::lcMismatch);
    // This is the last field, 001122000009, read as a number. The form with colons earlier in the
    // line is a separate field kept as text, which is why the round trip above returns its colons.
    EXPECT_EQ(check.check.inDevice, kBase + 9);
    EXPECT_EQ(check.handout, (THandout{kBase + 1, 18}));

    // Every byte survives a text field.
    std::string bytes;
    // Starts at 1, so NUL is left out. The counter is an int because a char could never reach 256
    // and the loop would not end.
    for (int c = 1; c < 256; ++c)
        bytes += char(c);
    TJournalEntry taken = TJournalEntry::Taken({kBase, 5}, bytes);
    EXPECT_EQ(
        DecodeJournalLine(EncodeJournalEntry(taken).substr(0, EncodeJournalEntry(taken).size() - 1)).port,
        bytes);
}

// Lines from before hand-out numbers (and before devices' identities) name hand-out 0.
TEST(LedgerJournalTest, LinesFromBeforeHandOutNumbersNameHandOutZero) {
    // Optional fields are told apart by their count: in "T,001122000000,/dev/ttyS0" the third
    // field is the port, while today's lines put the hand-out after it in a fourth.
    struct {
        const char* line;
        TJournalKind kind;
        std::string port;
    } cases[] = {
        {"L,001122000000", TJournalKind::jkLeased, ""},
        {"R,001122000000", TJournalKind::jkReturning, ""},
        {"T,001122000000", TJournalKind::jkTaken, ""},
        {"T,001122000000,/dev/ttyS0", TJournalKind::jkTaken, "/dev/ttyS0"},
        {"O,001122000000,failed,0,40,2026-01-01T00:00:00.000Z,/dev/ttyS0,gone", TJournalKind::jkOutcome, ""},
    };
    for (const auto& c : cases) {
        TJournalEntry e = DecodeJournalLine(c.line);
        EXPECT_EQ(e.kind, c.kind) << c.line;
        EXPECT_EQ(e.handout, (THandout{kBase, 0})) << c.line;
        // Only the taken lines state their port in the table. The outcome line has one too,
        // /dev/ttyS0, which the table leaves empty.
        if (c.kind == TJournalKind::jkTaken) {
            EXPECT_EQ(e.port, c.port) << c.line;
        }
    }
    // This line has 8 fields where today's outcome lines have 10: the hand-out and the device are
    // absent, so "gone" must still be read as the detail.
    TJournalEntry o = DecodeJournalLine(cases[4].line);
    EXPECT_EQ(o.outcome.outcome, TLedgerOutcome::loFailed);
    // The number is held twice, in the entry and in its nested outcome, and both must be 0.
    EXPECT_EQ(o.outcome.handout, 0);
    EXPECT_EQ(o.outcome.detail, "gone");
}

class LedgerJournalFileTest : public ::testing::Test {
protected:
    // A station named "A" given dir_ uses this same file, which the station check in the damage
    // test relies on.
    std::string Path() const { return dir_.File("A.journal"); }
    TempDir dir_;
};

// A damaged field on any line (not only the last) stops the journal, naming file and line.
TEST_F(LedgerJournalFileTest, ADamagedLineAnywhereIsRefusedWithItsFileAndLine) {
    // Seven digits and five NULs make 12 characters, the right length for an address, so only a
    // check of each character refuses it. It is an array so that sizeof gives the full length; a
    // plain C string would end at the first NUL.
    constexpr char kNuls[] = "L,0011220\0\0\0\0\0,1";
    struct {
        std::string line;
        const char* why;
    } cases[] = {
        {"O,001122000001,sent,4x,40,2026-12-15T13:20:08.123Z,p,,1,", "sent byte count"},
        {"O,001122000001,sent,40,40,2026-12-15T13:20:08.123Z,p,,99999999999999999999999,", "hand-out"},
        {"O,001122000001,lost,40,40,2026-12-15T13:20:08.123Z,p,,1,", "outcome"},
        {"O,001122000001,sent,40,40,yesterday,p,,1,", "time"},
        {"V,001122000001,1,maybe,2026-12-15T13:20:08.123Z,p,,,", "check"},
        {"V,001122000001,1,mismatch,2026-12-15T13:20:08.123Z,p,,,0011220000", "address in the device"},
        {"T,00112200000G,,1", "address"},
        {"T,001122000001,%4,1", "escape"},
        {"T,001122000001,%zz,1", "escape"},
        {"L,001122000000,-1", "hand-out"},
        {"L,001122000000,1,7", "fields"},
        {"S,a,b,c", "fields"},
        {"X,001122000000,1", "no kind"},
        {"", "no kind"},
        {"K,", "token"},
        {"E,73,two,1,001122000000", "timeline"},
        {"E,73,2,1", "fields"},
        {std::string(kNuls, sizeof kNuls - 1), "address"},
    };
    for (const auto& c : cases) {
        // The bad line is third of four and ends in a newline, so it cannot pass for a last line
        // cut short, which Open would drop instead of refusing.
        dir_.Write("A.journal", "# ledger journal of station A\nK,abc\n" + c.line + "\nL,001122000000,1\n");
        TLedgerJournal journal(Path());
        std::vector<std::string> notes;
        try {
            journal.Open(notes);
            ADD_FAILURE() << "read: " << c.line;
        } catch (const ELedger& e) {
            EXPECT_EQ(e.Fault(), TLedgerFault::lfConfig);
            const std::string what = e.what();
            // rfind with position 0 can match only at the start, so the message must begin with
            // the path and the line number.
            EXPECT_EQ(what.rfind(Path() + ":3: damaged entry", 0), 0u) << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
        }
        EXPECT_FALSE(journal.IsOpen());
    }

    // The station stops cleanly at its start, before it asks the server anything.
    dir_.Write("A.journal", "# ledger journal of station A\nK,abc\nL,001122000000,1\n"
                            "O,001122000000,sent,40,4O,2026-12-15T13:20:08.123Z,p,,1,\nL,001122000001,2\n");
    TLedgerStation station({"host=/nonexistent dbname=none", "line", "", 5, {200, 200}}, "A", dir_.Path());
    try {
        station.Open();
        ADD_FAILURE() << "opened";
    } catch (const ELedger& e) {
        EXPECT_NE(std::string(e.what()).find(Path() + ":4: damaged entry, the total byte count"),
                  std::string::npos)
            << e.what();
    }
    // After a failed Open the station must not hand out addresses without its journal.
    EXPECT_THROW(station.Take("p"), ELedger);
}

// A write a crash cut short was never acted on: it goes, and what follows is whole lines.
TEST_F(LedgerJournalFileTest, ALastLineCutShortIsDroppedAndTheNextAppendStartsAWholeLine) {
    dir_.Write("A.journal", "# ledger journal of station A\nL,001122000000,1\nT,0011");
    {
        // The inner scope destroys this journal and so gives up the file, which the second one
        // below needs in order to open it.
        TLedgerJournal journal(Path());
        std::vector<std::string> notes;
        EXPECT_EQ(journal.Open(notes).size(), 2u);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("the last line was cut short"), std::string::npos) << notes[0];
        journal.Append(TJournalEntry::Taken({kBase, 1}, "p"));
    }
    // Had the fragment stayed, the append would have made "T,0011T,001122000000,p,1", a damaged
    // line that stops the next start.
    EXPECT_EQ(dir_.Read("A.journal"),
              "# ledger journal of station A\nL,001122000000,1\nT,001122000000,p,1\n");
    TLedgerJournal journal(Path());
    std::vector<std::string> notes;
    // Three entries and no note show that the cut was repaired in the file, not only in memory.
    EXPECT_EQ(journal.Open(notes).size(), 3u);
    EXPECT_TRUE(notes.empty());
}

// Compaction leaves the new text alone in the journal; a crash at any point of it leaves
// either the old journal or the new one, never a mixture.
TEST_F(LedgerJournalFileTest, CompactionAndACrashAtEachOfItsStepsLeaveOneWholeJournal) {
    const std::vector<TJournalEntry> before = {TJournalEntry::Text(TJournalKind::jkHeader, "A"),
                                               TJournalEntry::Handout(TJournalKind::jkLeased, {kBase, 1}),
                                               TJournalEntry::Handout(TJournalKind::jkLeased, {kBase + 1, 2}),
                                               TJournalEntry::Taken({kBase, 1}, "p")};
    // Everything about kBase is gone and the lease of kBase + 1 stays, so old text left behind in
    // the file would show in the comparison.
    const std::vector<TJournalEntry> after = {TJournalEntry::Text(TJournalKind::jkHeader, "A"),
                                              TJournalEntry::Handout(TJournalKind::jkLeased, {kBase + 1, 2})};
    const std::string old = Encoded(before), compacted = Encoded(after);
    {
        dir_.Write("A.journal", old);
        TLedgerJournal journal(Path());
        std::vector<std::string> notes;
        journal.Open(notes);
        journal.Compact(after);
        EXPECT_EQ(dir_.Read("A.journal"), compacted);
        EXPECT_FALSE(std::filesystem::exists(journal.SidePath()));
    }
    // The line "# end" marks a side file as whole. Without it the side file is thrown away and the
    // old journal stands; with it the side file wins, whatever state the journal is in. In the
    // last case 20 bytes leave "# ledger journal of ", cut inside the header.
    struct {
        const char* step;
        std::string journal, side, expected;
    } crashes[] = {
        {"side file cut short", old, compacted.substr(0, compacted.size() - 3), old},
        {"side file written", old, compacted + "# end\n", compacted},
        {"journal emptied", "", compacted + "# end\n", compacted},
        {"journal half written", compacted.substr(0, 20), compacted + "# end\n", compacted},
    };
    for (const auto& c : crashes) {
        dir_.Write("A.journal", c.journal);
        dir_.Write("A.journal.next", c.side);
        TLedgerJournal journal(Path());
        std::vector<std::string> notes;
        EXPECT_EQ(Encoded(journal.Open(notes)), c.expected) << c.step;
        // Recovery is silent, unlike the dropping of a cut last line, because no entry was lost.
        EXPECT_TRUE(notes.empty()) << c.step;
        EXPECT_EQ(dir_.Read("A.journal"), c.expected) << c.step;
        EXPECT_FALSE(std::filesystem::exists(journal.SidePath())) << c.step;
    }
}

// Both objects live in one process, so a lock owned by the process as a whole, such as a classic
// fcntl record lock, would not refuse the second.
TEST_F(LedgerJournalFileTest, OneJournalIsOpenAtATime) {
    TLedgerJournal first(Path()), second(Path());
    std::vector<std::string> notes;
    first.Open(notes);
    try {
        second.Open(notes);
        ADD_FAILURE() << "opened twice";
    } catch (const ELedger& e) {
        EXPECT_NE(std::string(e.what()).find("in use by another station"), std::string::npos) << e.what();
    }
    first.Close();
    // The refused object can be used again: its failed Open left nothing behind that blocks a
    // later one.
    EXPECT_NO_THROW(second.Open(notes));
}

} // namespace
