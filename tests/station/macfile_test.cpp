/*
 * Tests the layer below the exchange: NextAddress does the counting, and TMacFile checks, holds
 * and updates the twelve digits at the head of mac.txt. The cycle is Open, then Reserve, which
 * writes and flushes the next address, then Consume, which makes it the current one, or GiveBack,
 * which undoes the reservation. Between Reserve and Consume the disk is therefore one ahead of
 * Address(), except at the last address of a block. IoLog stands between TMacFile and the system
 * calls to record writes and flushes or make them fail.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "station/MacFile.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

// Only digits 7 to 12 count, in upper-case hex: 0FFFFF carries to 100000, and 9 is followed by A.
// A lower half of FFFFFF has no next address, because the carry would run into the first six
// digits. FFFFFF0FFFFF shows that the same digits in the upper half stop nothing.
TEST(MacAddress, NextCountsInTheLowerHalfOnly) {
    struct Case {
        const char* from;
        const char* to; // nullptr: no next address
    } cases[] = {
        {"001122AABBCC", "001122AABBCD"}, {"00112200000F", "001122000010"}, {"0011220FFFFF", "001122100000"},
        {"001122FFFFFE", "001122FFFFFF"}, {"001122000009", "00112200000A"}, {"FFFFFF0FFFFF", "FFFFFF100000"},
        {"001122FFFFFF", nullptr},        {"FFFFFFFFFFFF", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> next = NextAddress(c.from);
        if (c.to)
            EXPECT_EQ(next, std::optional<std::string>(c.to)) << c.from;
        else
            EXPECT_FALSE(next) << c.from;
    }
    EXPECT_EQ(AddressText("001122AABBCC"), "00:11:22:AA:BB:CC");
}

TEST(MacFile, RefusesWhatItCannotUse) {
    // The "zero byte" row passes its length of 12, because a string made from the bare literal
    // would end at the \0 and be refused for being 10 bytes long instead. The messages count bytes
    // from 1, so the G of 0011G2 is byte 5.
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no file at all
        const char* problem;
    } cases[] = {
        {"missing", std::nullopt, "Cannot open file"},
        {"empty", std::string(), "0 bytes long"},
        {"short", std::string("00112"), "5 bytes long"},
        {"eleven digits", std::string("001122AABBC"), "11 bytes long"},
        {"lower case", std::string("001122aabbcc\r\n"), "byte 7 is 'a'"},
        {"not hex", std::string("0011G2AABBCC"), "byte 5 is 'G'"},
        {"zero byte", std::string("001122AABB\0C", 12), "byte 11 is 0x00"},
        {"separators", std::string("00:11:22:AA:BB:CC"), "byte 3 is ':'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.contents) dir.Write("mac.txt", *c.contents);
        TMacFile file;
        try {
            file.Open(dir.Path());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EMacFile& e) {
            EXPECT_THAT(e.what(), HasSubstr("\"" + dir.File("mac.txt") + "\"")) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.problem)) << c.name;
        }
        // A refusal must leave the object closed and the file as it was, whichever check failed.
        EXPECT_FALSE(file.IsOpen()) << c.name;
        if (c.contents) {
            EXPECT_EQ(dir.Read("mac.txt"), *c.contents) << c.name << ": file changed";
        }
    }
}

// A path that exists but is no regular file has to be refused with an error. A plain read-only
// open of a FIFO waits for a writer, which would hang this test and not fail it.
TEST(MacFile, RefusesAFolderOrAFifo) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("mac.txt").c_str(), 0600), 0);
    TMacFile file;
    EXPECT_THROW(file.Open(dir.Path()), EMacFile);
    // The FIFO has to go first, since mkdir fails on a name that is taken.
    unlink(dir.File("mac.txt").c_str());
    ASSERT_EQ(mkdir(dir.File("mac.txt").c_str(), 0700), 0);
    EXPECT_THROW(file.Open(dir.Path()), EMacFile);
}

// Both objects live in one process, so the hold has to work between two opens of the same process;
// a classic fcntl lock belongs to the process and would let the second one in.
TEST(MacFile, HeldAgainstOthersUntilClosed) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC");
    TMacFile first, second;
    first.Open(dir.Path());
    try {
        second.Open(dir.Path());
        ADD_FAILURE() << "opened twice";
    } catch (const EMacFile& e) {
        EXPECT_THAT(e.what(), HasSubstr("in use by another program"));
    }
    first.Close();
    // The same object that was refused above opens now, so a failed Open leaves nothing behind
    // that blocks a later one.
    EXPECT_NO_THROW(second.Open(dir.Path()));
}

// Records every pwrite and fsync, and fails the ones it is told to.
struct IoLog {
    std::vector<std::string> calls; // "write@<offset>:<bytes>" or "fsync"
    // Counted from 0, so 0 fails the first write and -1 fails none; failFsync works the same way.
    int failWrite = -1;             // index among writes that fails
    int failFsync = -1;             // index among fsyncs that fails
    bool shortWrites = false;
    int writes = 0, fsyncs = 0;

    // The returned functions keep a pointer to this object, so an IoLog has to outlive the
    // TMacFile it is given to.
    TMacFileIo Io() {
        TMacFileIo system = TMacFileIo::System();
        return {[this, system](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
                    // Counted even when the call fails, so a planned failure happens once and a
                    // retry gets the next index and goes through.
                    int index = writes++;
                    if (index == failWrite) {
                        errno = EIO;
                        return -1;
                    }
                    if (shortWrites && count > 1) count = 1; // the next call must carry on
                    // Holds the bytes of this one call after any shortening. A call that fails
                    // leaves no entry.
                    calls.push_back("write@" + std::to_string(offset) + ":" +
                                    std::string(static_cast<const char*>(buf), count));
                    return system.pwrite(fd, buf, count, offset);
                },
                [this, system](int fd) {
                    if (fsyncs++ == failFsync) {
                        errno = EIO;
                        return -1;
                    }
                    calls.push_back("fsync");
                    return system.fsync(fd);
                }};
    }
};

TEST(MacFile, ReservesTheNextAddressOnDiskWithOnlyItsDigits) {
    TempDir dir;
    // The explicit length keeps the zero byte in the middle and takes in the one that ends the
    // literal, so the tail is 15 bytes of text and binary data that must survive each update
    // unchanged.
    const std::string tail("\r\nconfig\0data\xff", 15);
    dir.Write("mac.txt", "00112200FFFF" + tail);
    IoLog log;
    TMacFile file(log.Io());
    file.Open(dir.Path());
    EXPECT_EQ(file.Contents(), "00112200FFFF" + tail);

    file.Reserve();
    // The whole lower half in one write, then flushed: a crash leaves the old digits or the
    // new ones, never a carry half written.
    EXPECT_THAT(log.calls, ::testing::ElementsAre("write@6:010000", "fsync"));
    EXPECT_EQ(dir.Read("mac.txt"), "001122010000" + tail);
    EXPECT_EQ(file.Address(), "00112200FFFF") << "the current address is the one to send";

    file.Reserve(); // already on disk: nothing more is written
    EXPECT_EQ(log.calls.size(), 2u);

    // Only now does the object move on to the address that Reserve put on disk, so memory and file
    // agree again.
    file.Consume();
    EXPECT_EQ(file.Contents(), "001122010000" + tail);
    EXPECT_EQ(dir.Read("mac.txt"), file.Contents());
    EXPECT_FALSE(file.Reserved());

    log.calls.clear();
    file.Reserve();
    EXPECT_THAT(log.calls, ::testing::ElementsAre("write@6:010001", "fsync"));
    EXPECT_EQ(dir.Read("mac.txt"), "001122010001" + tail);
}

// A file with no tail must not grow, not even by a line end.
TEST(MacFile, ExactlyTwelveBytesStayTwelve) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC");
    TMacFile file;
    file.Open(dir.Path());
    EXPECT_EQ(file.Contents(), "001122AABBCC");
    file.Reserve();
    file.Consume();
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD");
}

TEST(MacFile, AFailedWriteBackLeavesNothingReservedAndCanBeRetried) {
    struct Case {
        const char* name;
        int failWrite, failFsync;
        bool shortWrites;
        bool fails;
    } cases[] = {
        {"the write fails", 0, -1, false, true},
        {"the flush fails", -1, 0, false, true},
        {"short writes are carried on", -1, -1, true, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("mac.txt", "001122ABCFFFtail");
        IoLog log;
        log.failWrite = c.failWrite;
        log.failFsync = c.failFsync;
        log.shortWrites = c.shortWrites;
        TMacFile file(log.Io());
        file.Open(dir.Path());
        if (!c.fails) {
            file.Reserve();
            EXPECT_EQ(dir.Read("mac.txt"), "001122ABD000tail") << c.name;
            // The row with short writes ends here: one byte per call still has to bring all six
            // digits to disk, ABCFFF to ABD000.
            continue;
        }
        try {
            file.Reserve();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EMacFile& e) {
            EXPECT_THAT(e.what(), HasSubstr(dir.File("mac.txt"))) << c.name;
            EXPECT_THAT(e.what(), HasSubstr("Input/output error")) << c.name;
        }
        EXPECT_FALSE(file.Reserved()) << c.name;
        EXPECT_EQ(file.Address(), "001122ABCFFF") << c.name;
        const std::string onDisk = dir.Read("mac.txt");
        // Either is allowed after a failure: when only the flush failed, the new digits had
        // already been written. What counts is that the object claims no reservation and keeps its
        // current address.
        EXPECT_TRUE(onDisk == "001122ABCFFFtail" || onDisk == "001122ABD000tail") << c.name << ": " << onDisk;
        // The planned failure is used up, so this attempt has to do the whole job again and not
        // rely on what the first one left.
        file.Reserve(); // the next attempt succeeds
        EXPECT_TRUE(file.Reserved()) << c.name;
        EXPECT_EQ(dir.Read("mac.txt"), "001122ABD000tail") << c.name;
    }
}

// The last address goes out like any other; mac.txt keeps it (its record line marks it
// gone, the source's part) and never wraps round.
TEST(MacFile, TheLastAddressIsReservedWithoutAWriteAndNeverWraps) {
    TempDir dir;
    dir.Write("mac.txt", "001122FFFFFEtail");
    IoLog log;
    TMacFile file(log.Io());
    file.Open(dir.Path());
    file.Reserve();
    file.Consume();
    // FFFFFF is now the current address but has not gone out, hence last and not yet exhausted.
    EXPECT_EQ(file.Address(), "001122FFFFFF");
    EXPECT_TRUE(file.IsLast());
    EXPECT_FALSE(file.Exhausted());
    log.calls.clear();

    file.Reserve();
    file.GiveBack();
    file.Reserve();
    EXPECT_THAT(log.calls, ::testing::IsEmpty()) << "there is no next address to put on disk";
    file.Consume();
    // The digits on disk are the same before and after this Consume, so being used up is known to
    // the object alone and cannot be read from mac.txt.
    EXPECT_TRUE(file.Exhausted());
    EXPECT_EQ(file.Address(), "001122FFFFFF");
    EXPECT_THROW(file.Reserve(), EMacFile);
    EXPECT_EQ(dir.Read("mac.txt"), "001122FFFFFFtail");
}

// Another program writing mac.txt while it is held (Linux has no mandatory locks): the
// change is seen before any digit is written, whatever the change, and nothing is written.
TEST(MacFile, AChangeBehindItsBackIsSeenAndNeverWrittenInto) {
    // Each row defeats a simpler check: an equal length of 22 bytes hides the first change from a
    // size check, a changed tail leaves the digits alone, and the renamed file holds the very
    // bytes that were opened, so only its identity gives it away.
    struct Case {
        const char* name;
        std::function<void(TempDir&)> change;
        const char* how;
    } cases[] = {
        {"same length, same second", [](TempDir& d) { d.Write("mac.txt", "AABBCC000000\r\nNEW-CONF"); },
         "contents changed"},
        {"only the tail", [](TempDir& d) { d.Write("mac.txt", "001122ABCFFF\r\nNEW-CONF"); },
         "contents changed"},
        {"shorter", [](TempDir& d) { d.Write("mac.txt", "AABBCC000000\r\n"); }, "size changed from 22 to 14"},
        {"replaced by rename",
         [](TempDir& d) {
             d.Write("new.txt", "001122ABCFFF\r\nold-conf");
             ASSERT_EQ(rename(d.File("new.txt").c_str(), d.File("mac.txt").c_str()), 0);
         },
         "another file has taken its place"},
        {"deleted", [](TempDir& d) { unlink(d.File("mac.txt").c_str()); }, "deleted or moved away"},
    };
    for (const Case& c : cases) {
        // Runs each change with and without a reservation, because the write to be stopped
        // differs: Reserve would put the next digits into the file, GiveBack the old ones.
        for (bool reserved : {false, true}) {
            TempDir dir;
            dir.Write("mac.txt", "001122ABCFFF\r\nold-conf");
            TMacFile file;
            file.Open(dir.Path());
            EXPECT_FALSE(file.Changed()) << c.name;
            if (reserved) file.Reserve();
            EXPECT_FALSE(file.Changed()) << c.name << ": its own reservation is no change";
            c.change(dir);
            // Has to stop the test on failure, since the next line reads the text out of the
            // optional.
            ASSERT_TRUE(file.Changed()) << c.name;
            EXPECT_THAT(*file.Changed(), HasSubstr(c.how)) << c.name;
            // An empty string stands for the deleted file, which has nothing to compare
            // afterwards.
            const std::string after =
                access(dir.File("mac.txt").c_str(), F_OK) == 0 ? dir.Read("mac.txt") : "";
            try {
                if (reserved)
                    file.GiveBack();
                else
                    file.Reserve();
                ADD_FAILURE() << c.name << ": written into";
            } catch (const EMacFileChanged& e) {
                EXPECT_THAT(e.what(), HasSubstr("changed by another program")) << c.name;
                EXPECT_THAT(e.what(), HasSubstr(dir.File("mac.txt"))) << c.name;
            }
            // The reservation is dropped along with the file it was made in, even though GiveBack
            // threw.
            EXPECT_FALSE(file.Reserved()) << c.name;
            if (!after.empty()) {
                EXPECT_EQ(dir.Read("mac.txt"), after) << c.name << ": the new file is untouched";
            }
        }
    }
}
