// The production record on its own and in its order with mac.txt.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
#include "support/QuietHost.h"
#include "support/TempDir.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

namespace {

const std::string kHeader = "time,station,port,address,event,sent,total,detail\n";

TRecordLine Line(const std::string& event, const std::string& detail = "") {
    return {"2026-12-15T13:20:08.123Z", {"line3", "/dev/ttyUSB0"}, "001122AABBCC", event, 0, 19, detail};
}

// Each write and flush, by the name of the file it went to; fails what it is told to.
struct FileCalls {
    std::vector<std::string> calls;
    std::string failFile;  // writes to this file fail with ENOSPC
    std::string failFlush; // flushes of this file fail with EIO
    static std::string Name(int fd) {
        char buf[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
        std::string path(buf, n > 0 ? size_t(n) : 0);
        return path.substr(path.rfind('/') + 1);
    }
    TMacFileIo Io() {
        TMacFileIo system = TMacFileIo::System();
        return {[this, system](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
                    if (Name(fd) == failFile) {
                        errno = ENOSPC;
                        return -1;
                    }
                    calls.push_back("write " + Name(fd));
                    return system.pwrite(fd, buf, count, offset);
                },
                [this, system](int fd) {
                    if (Name(fd) == failFlush) {
                        errno = EIO;
                        return -1;
                    }
                    calls.push_back("fsync " + Name(fd));
                    return system.fsync(fd);
                }};
    }
};

// The record's events as "address event".
std::vector<std::string> Events(const TempDir& dir) {
    std::vector<std::string> events;
    std::string text = dir.Read("mac-record.csv");
    size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::vector<std::string> f;
        std::string line = text.substr(at, end - at), cell;
        for (size_t i = 0, n = 0; n < 5 && i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ',') {
                f.push_back(cell);
                cell.clear();
                ++n;
            } else {
                cell += line[i];
            }
        }
        events.push_back(f[3] + " " + f[4]);
        at = end + 1;
    }
    return events;
}

} // namespace

TEST(ProductionRecord, StartsWithItsHeaderAndQuotesWhatCsvRequires) {
    TempDir dir;
    TProductionRecord record;
    EXPECT_THAT(record.Open(dir.Path()), IsEmpty());
    EXPECT_EQ(dir.Read("mac-record.csv"), kHeader);
    record.Append(Line("reserved"));
    record.Append(Line("failed", "WriteFile function failed, \"short\"\r\n(win error code: 5)"));
    record.Close();
    EXPECT_EQ(dir.Read("mac-record.csv"),
              kHeader + "2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122AABBCC,reserved,0,19,\n" +
                  "2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122AABBCC,failed,0,19,"
                  "\"WriteFile function failed, \"\"short\"\"\r\n(win error code: 5)\"\n");

    // Reopened, it is only ever appended to.
    EXPECT_THAT(record.Open(dir.Path()), IsEmpty());
    record.Append(Line("sent"));
    EXPECT_THAT(dir.Read("mac-record.csv"), StartsWith(kHeader + "2026-12-15T13:20:08.123Z,line3"));
    const std::string text = dir.Read("mac-record.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_THAT(RecordTime(),
                ::testing::MatchesRegex(
                    "20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9][0-9][0-9]Z"));
}

TEST(ProductionRecord, ADamagedLastLineIsReportedLeftAndFollowedOnANewLine) {
    struct Case {
        const char* name;
        std::string before;
        std::string after; // what the append adds
    } cases[] = {
        {"torn event line", kHeader + "2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,0011", "\n"},
        {"torn header", "time,station,po", "\n" + kHeader},
        {"zeros left by a power cut", kHeader + std::string(6, '\0'), "\n"},
        {"a new record's header lost", std::string(4, '\0'), "\n" + kHeader},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("mac-record.csv", c.before);
        TProductionRecord record;
        std::vector<std::string> notes = record.Open(dir.Path());
        ASSERT_THAT(notes, SizeIs(1)) << c.name;
        EXPECT_THAT(notes[0], HasSubstr("mac-record.csv\"")) << c.name;
        EXPECT_THAT(notes[0], HasSubstr("incomplete")) << c.name;
        EXPECT_EQ(dir.Read("mac-record.csv"), c.before) << c.name << ": left as it is";
        record.Append(Line("reserved"));
        EXPECT_EQ(dir.Read("mac-record.csv"), c.before + c.after + RecordLineText(Line("reserved")) + "\n")
            << c.name;
        record.Close();
        EXPECT_THAT(record.Open(dir.Path()), IsEmpty()) << c.name << ": whole again";
    }
}

TEST(ProductionRecord, RefusesAFileThatIsNotARecordOrIsInUse) {
    TempDir dir;
    dir.Write("mac-record.csv", "name,value\nx,1\n");
    TProductionRecord record;
    EXPECT_THROW(record.Open(dir.Path()), EMacFile);
    EXPECT_EQ(dir.Read("mac-record.csv"), "name,value\nx,1\n");

    TempDir shared;
    TProductionRecord first, second;
    first.Open(shared.Path());
    try {
        second.Open(shared.Path());
        ADD_FAILURE() << "opened twice";
    } catch (const EMacFile& e) {
        EXPECT_THAT(e.what(), HasSubstr("in use by another program"));
    }
}

// The "reserved" line is on disk before mac.txt moves on; the outcome follows the send.
TEST(ProductionRecord, ReservedIsFlushedBeforeMacTxtAdvances) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    FileCalls files;
    TQuietHost host;
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path(), files.Io()));
    exchange.Load();
    files.calls.clear();
    exchange.Press();
    EXPECT_THAT(files.calls, ElementsAre("write mac-record.csv", "fsync mac-record.csv", "write mac.txt",
                                         "fsync mac.txt"));
    files.calls.clear();
    exchange.Packet("R");
    EXPECT_THAT(files.calls, ElementsAre("write mac-record.csv", "fsync mac-record.csv"));
    EXPECT_THAT(Events(dir), ElementsAre("001122AABBCC reserved", "001122AABBCC sent"));
}

// A record that cannot be written stops programming like a failed reservation; a give-back
// the record cannot show is not made (the address is skipped, never reused untraced).
TEST(ProductionRecord, AnUnwritableRecordSendsNothingAndSkipsRatherThanReuses) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    FileCalls files;
    TQuietHost host;
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path(), files.Io()));
    exchange.Load();
    files.failFile = "mac-record.csv";
    exchange.Press();
    exchange.Packet("R");
    EXPECT_THAT(host.sent, IsEmpty());
    ASSERT_THAT(host.errors, SizeIs(1));
    EXPECT_THAT(host.errors[0], HasSubstr("Cannot write the production record"));
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCC;config");

    files.failFile.clear();
    exchange.Press();
    files.failFile = "mac-record.csv";
    exchange.GiveBack(TOutcome::GivenBack, "the port closed before the answer");
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config") << "skipped, not given back";
    EXPECT_EQ(exchange.Source().Address(), "001122AABBCD");
    files.failFile.clear();
    exchange.Press();
    exchange.Packet("R");
    EXPECT_THAT(host.sent, ElementsAre("S", "S", "001122AABBCD;config"));
    EXPECT_THAT(Events(dir),
                ElementsAre("001122AABBCC reserved", "001122AABBCD reserved", "001122AABBCD sent"));
}

TRecordLine LineFor(const std::string& address, const std::string& event, const std::string& time) {
    TRecordLine line = Line(event);
    line.address = address;
    line.time = time;
    return line;
}

// The outcome of data that went out cannot be written or flushed: the exchange says it was
// not recorded and programs nothing more; the next start burns the address.
TEST(ProductionRecord, AnOutcomeThatCannotBeRecordedStopsProgramming) {
    for (bool flush : {false, true}) {
        TempDir dir;
        dir.Write("mac.txt", "001122AABBCC;config");
        FileCalls files;
        TQuietHost host;
        {
            TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path(), files.Io()));
            exchange.Load();
            exchange.Press();
            (flush ? files.failFlush : files.failFile) = "mac-record.csv";
            exchange.Packet("R");
            EXPECT_THAT(host.sent, ElementsAre("S", "001122AABBCC;config")) << flush;
            EXPECT_THAT(host.ended, ElementsAre("001122AABBCC not recorded")) << flush;
            files.failFile.clear();
            files.failFlush.clear();
            host.errors.clear();
            exchange.Press();
            EXPECT_THAT(host.sent, SizeIs(2)) << flush << ": nothing more went out";
            ASSERT_THAT(host.errors, SizeIs(1)) << flush;
            EXPECT_THAT(host.errors[0],
                        HasSubstr("The outcome of 00:11:22:AA:BB:CC (sent) could not be recorded"));
            EXPECT_THAT(host.errors[0],
                        HasSubstr("Nothing more is programmed until the program is started again"));
        }
        TMacExchange restarted(host, std::make_unique<TMacFileSource>(dir.Path()));
        restarted.Load();
        restarted.Press();
        restarted.Packet("R");
        EXPECT_EQ(host.sent.back(), "001122AABBCD;config") << flush;
        // A line that was written but not flushed stands; one never written is settled at start.
        EXPECT_THAT(Events(dir),
                    ElementsAre("001122AABBCC reserved", flush ? "001122AABBCC sent" : "001122AABBCC failed",
                                "001122AABBCD reserved", "001122AABBCD sent"))
            << flush;
    }
}

// A record time `seconds` away from now, as a station whose clock was that far off wrote it.
std::string TimeFromNow(long long seconds) {
    time_t t = time(nullptr) + time_t(seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.500Z", &utc);
    return buf;
}

constexpr long long kDay = 24 * 3600;
constexpr long long kClockSteps[] = {-10 * 365 * kDay, -kDay, -1, 0, 1, kDay, 10 * 365 * kDay};

// Every reservation the record shows without an outcome is settled "failed" at the next
// start, whatever the record's times say against mac.txt's (the station's clock may have
// been ahead or behind, and a copy put back carries any time): the files cannot tell a
// stop before mac.txt moved on from a copy holding that address put back after the data
// went out. The operator is told, and a mac.txt still holding the failed address gets the
// move on its reservation was made with.
TEST(ProductionRecord, EveryReservationWithoutAnOutcomeIsSettledAtTheNextStart) {
    struct Case {
        const char* name;
        std::string macTxt;
        std::vector<std::pair<std::string, std::string>> lines; // address, event
        std::vector<std::string> events;                        // after the start
        std::string macAfter = "";                              // when the start moved mac.txt on
        std::string brokenTail = "";                            // a line cut short after them
    } cases[] = {
        {"mac.txt holding the reserved address",
         "001122AABBCC;config",
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC failed"},
         "001122AABBCD;config"},
        // Several slots' reservations in flight: mac.txt follows the record, so it may lag them.
        {"mac.txt behind several reservations",
         "001122AABBCC;config",
         {{"001122AABBCC", "reserved"}, {"001122AABBCD", "reserved"}, {"001122AABBCE", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCD reserved", "001122AABBCE reserved", "001122AABBCC failed",
          "001122AABBCD failed", "001122AABBCE failed"},
         "001122AABBCF;config"},
        {"mac.txt had moved on",
         "001122AABBCD;config",
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC failed"}},
        {"reserved again after a give-back",
         "001122AABBCC;config",
         {{"001122AABBCC", "reserved"}, {"001122AABBCC", "no-answer"}, {"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC no-answer", "001122AABBCC reserved", "001122AABBCC failed"},
         "001122AABBCD;config"},
        // The outcome's line was being written when the power went: data went out.
        {"a line cut short after the reservation",
         "001122AABBCC;config",
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC failed"},
         "001122AABBCD;config",
         "2026-01-02T03:04:05.678Z,line3,/dev/ttyUSB0,001122AABBCC,sent,1"},
        {"the last address of the block",
         "001122FFFFFF;config",
         {{"001122FFFFFF", "reserved"}},
         {"001122FFFFFF reserved", "001122FFFFFF failed"}},
        {"older ones in the middle",
         "001122AABBCD;config",
         {{"001122AABBC9", "reserved"},
          {"001122AABBCA", "reserved"},
          {"001122AABBCA", "reserved"},
          {"001122AABBCA", "given-back"},
          {"001122AABBCB", "reserved"},
          {"001122AABBCB", "sent"},
          {"001122AABBCC", "reserved"}},
         {"001122AABBC9 reserved", "001122AABBCA reserved", "001122AABBCA reserved",
          "001122AABBCA given-back", "001122AABBCB reserved", "001122AABBCB sent", "001122AABBCC reserved",
          "001122AABBC9 failed", "001122AABBCA failed", "001122AABBCC failed"}},
    };
    for (const Case& c : cases) {
        for (long long step : kClockSteps) {
            const std::string name = std::string(c.name) + ", clock " + std::to_string(step) + " s off";
            TempDir dir;
            dir.Write("mac.txt", c.macTxt);
            std::string record = kHeader;
            for (const auto& [address, event] : c.lines)
                record += RecordLineText(LineFor(address, event, TimeFromNow(step))) + "\n";
            dir.Write("mac-record.csv", record + c.brokenTail);
            TMacFileSource source(dir.Path());
            const std::vector<std::string> notes = source.Open();
            EXPECT_THAT(Events(dir), ElementsAreArray(c.events)) << name;
            EXPECT_EQ(dir.Read("mac.txt"), c.macAfter.empty() ? c.macTxt : c.macAfter) << name;
            EXPECT_THAT(notes, Contains(HasSubstr("the program stopped before the outcome was known")))
                << name;
            EXPECT_THAT(dir.Read("mac-record.csv"),
                        HasSubstr(",line3,/dev/ttyUSB0,001122" + c.events.back().substr(6, 6) +
                                  ",failed,0,19,the program stopped before the outcome was known\n"))
                << name;
            EXPECT_TRUE(source.Exhausted() || source.Address() != c.events.back().substr(0, 12)) << name;
            // A second start finds nothing left to settle.
            const std::string settled = dir.Read("mac-record.csv");
            source.Close();
            source.Open();
            EXPECT_EQ(dir.Read("mac-record.csv"), settled) << name;
        }
    }
}

// Two devices programmed, a copy of mac.txt kept while it holds the second address; a
// station killed after the second device's data went out, before its outcome was written;
// the copy put back. Whatever the station's clock said when it wrote its lines, the second
// address goes to no other device.
TEST(ProductionRecord, ACopyPutBackAfterAKillReissuesNothingWhateverTheClock) {
    for (long long step : kClockSteps) {
        TempDir dir;
        dir.Write("mac.txt", "0011220000A1;config");
        std::string copy;
        {
            TQuietHost host;
            TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
            exchange.Load();
            exchange.Press();
            exchange.Packet("R");
            copy = dir.Read("mac.txt");
        }
        ASSERT_EQ(copy, "0011220000A2;config");
        // The second device: its data goes out in a child that dies before the outcome.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct DiesAfterTheData : TQuietHost {
                int SendConfig(const std::string& data) override {
                    _exit(data == "0011220000A2;config" ? 0 : 1); // before its "sent" line
                }
            } host;
            TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
            exchange.Load();
            exchange.Press();
            exchange.Packet("R");
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Its lines as that station's clock wrote them.
        std::string record = dir.Read("mac-record.csv");
        const std::string realTime = record.substr(record.rfind('\n', record.size() - 2) + 1, 24);
        record.replace(record.rfind(realTime), realTime.size(), TimeFromNow(step));
        dir.Write("mac-record.csv", record);
        dir.Write("mac.txt", copy);

        TQuietHost host;
        TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
        exchange.Load();
        exchange.Press();
        exchange.Packet("R");
        EXPECT_THAT(host.sent, ElementsAre("S", "0011220000A3;config")) << step;
        EXPECT_THAT(Events(dir),
                    ElementsAre("0011220000A1 reserved", "0011220000A1 sent", "0011220000A2 reserved",
                                "0011220000A2 failed", "0011220000A3 reserved", "0011220000A3 sent"))
            << step;
    }
}

// The record knows which addresses may be in a device; a press whose address it shows so
// sends nothing, whatever mac.txt says, and names the range that is spent.
TEST(ProductionRecord, AnAddressThatMayBeInADeviceIsNeverReservedAgain) {
    struct Case {
        std::vector<std::string> events; // of 001122AABBCC before the start
        std::string sends;               // the address the press sends; none when the record refuses it
    } cases[] = {
        {{"reserved", "given-back"}, "001122AABBCC"},
        {{"reserved", "no-answer"}, "001122AABBCC"},
        {{"reserved", "already-set"}, "001122AABBCC"},
        {{"reserved", "given-back", "reserved", "no-answer"}, "001122AABBCC"},
        {{"reserved", "sent"}, ""},
        {{"reserved", "short"}, ""},
        {{"reserved", "failed"}, ""},
        {{"reserved", "sent", "label-failed"}, ""},
        {{"reserved", "sent", "label-failed", "label-printed"}, ""},
        // A label's events neither spend an address nor give it back.
        {{"reserved", "given-back", "label-printed"}, "001122AABBCC"},
        {{"reserved", "sent", "verified"}, ""},
        {{"reserved", "mismatch"}, ""},
        {{"reserved", "conflict"}, ""},
        {{"reserved", "sent", "reserved", "given-back"}, ""},
        // Settled as failed at the start, which then completes the move on that a stop cut short.
        {{"reserved"}, "001122AABBCD"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& e : c.events)
            name += e + " ";
        TempDir dir;
        dir.Write("mac.txt", "001122AABBCC;config");
        std::string record = kHeader;
        for (const std::string& event : c.events)
            record += RecordLineText(LineFor("001122AABBCC", event, "2026-01-02T03:04:05.678Z")) + "\n";
        dir.Write("mac-record.csv", record);
        TQuietHost host;
        TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
        exchange.Load();
        exchange.Press();
        exchange.Packet("R");
        if (!c.sends.empty()) {
            EXPECT_THAT(host.sent, ElementsAre("S", c.sends + ";config")) << name;
            EXPECT_THAT(host.errors, IsEmpty()) << name;
            continue;
        }
        EXPECT_THAT(host.sent, IsEmpty()) << name;
        ASSERT_THAT(host.errors, SizeIs(1)) << name;
        EXPECT_THAT(host.errors[0], HasSubstr("shows 00:11:22:AA:BB:CC as possibly in a device")) << name;
        EXPECT_THAT(host.errors[0], HasSubstr("Set bytes 7 to 12 of mac.txt to AABBCD")) << name;
        EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCC;config")
            << name << ": mac.txt is never moved on by itself";
    }
}

// The README's install step repeated: the original mac.txt copied back over the one in use.
// Whether the program was stopped or running, the addresses already handed out are not
// programmed again; the operator is told which ones and where to go on.
TEST(ProductionRecord, AMacTxtRestoredFromABackupReissuesNothing) {
    for (bool running : {false, true}) {
        TempDir dir;
        const std::string original = "001122000000\r\nCONFIG\r\n";
        dir.Write("mac.txt", original);
        TQuietHost host;
        auto exchange = std::make_unique<TMacExchange>(host, std::make_unique<TMacFileSource>(dir.Path()));
        exchange->Load();
        for (int i = 0; i < 3; ++i) {
            exchange->Press();
            exchange->Packet("R");
        }
        ASSERT_EQ(dir.Read("mac.txt"), "001122000003\r\nCONFIG\r\n");
        std::vector<std::string> notes;
        if (!running) {
            exchange.reset();
            dir.Write("mac.txt", original);
            TMacFileSource source(dir.Path());
            notes = source.Open();
            ASSERT_THAT(notes, SizeIs(1));
            EXPECT_THAT(notes[0],
                        HasSubstr("00:11:22:00:00:00 to 00:11:22:00:00:02 as possibly in a device"));
            source.Close();
            exchange = std::make_unique<TMacExchange>(host, std::make_unique<TMacFileSource>(dir.Path()));
            exchange->Load();
        } else {
            dir.Write("mac.txt", original);
        }
        host.sent.clear();
        host.errors.clear();
        for (int i = 0; i < 2; ++i) {
            exchange->Press();
            exchange->Packet("R");
        }
        EXPECT_THAT(host.sent, IsEmpty()) << running;
        ASSERT_THAT(host.errors, SizeIs(2)) << running;
        if (running) {
            EXPECT_THAT(host.errors[0], HasSubstr("was changed by another program"));
        }
        for (const std::string& error : host.errors) {
            EXPECT_THAT(error, HasSubstr("00:11:22:00:00:00 to 00:11:22:00:00:02 as possibly in a device"));
            EXPECT_THAT(error, HasSubstr("Set bytes 7 to 12 of mac.txt to 000003"));
        }
        EXPECT_EQ(dir.Read("mac.txt"), original);
        EXPECT_THAT(Events(dir),
                    ElementsAre("001122000000 reserved", "001122000000 sent", "001122000001 reserved",
                                "001122000001 sent", "001122000002 reserved", "001122000002 sent"))
            << running;
    }
}

// The record deleted, replaced or cut short while a station writes it: its lines would go
// where nobody reads them, so programming stops, with the reason, before the next "S".
TEST(ProductionRecord, ARecordDeletedReplacedOrCutShortStopsProgramming) {
    struct Case {
        const char* name;
        std::function<void(TempDir&)> change;
        const char* what;
    } cases[] = {
        {"deleted", [](TempDir& d) { unlink(d.File("mac-record.csv").c_str()); },
         "was deleted or moved away"},
        {"replaced",
         [](TempDir& d) {
             d.Write("other.csv", kHeader);
             rename(d.File("other.csv").c_str(), d.File("mac-record.csv").c_str());
         },
         "was replaced"},
        {"cut short", [](TempDir& d) { EXPECT_EQ(truncate(d.File("mac-record.csv").c_str(), 10), 0); },
         "was cut short"},
        {"emptied and written again", [](TempDir& d) { d.Write("mac-record.csv", kHeader); },
         "was cut short"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("mac.txt", "001122AABBCC;config");
        TQuietHost host;
        TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
        exchange.Load();
        exchange.Press();
        exchange.Packet("R");
        c.change(dir);
        host.sent.clear();
        for (int i = 0; i < 2; ++i) {
            exchange.Press();
            exchange.Packet("R");
        }
        EXPECT_THAT(host.sent, IsEmpty()) << c.name;
        ASSERT_THAT(host.errors, SizeIs(2)) << c.name;
        for (const std::string& error : host.errors) {
            EXPECT_THAT(error,
                        HasSubstr("The production record \"" + dir.File("mac-record.csv") + "\" " + c.what))
                << c.name;
            EXPECT_THAT(error, HasSubstr("nothing more is programmed")) << c.name;
        }
        EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config") << c.name;
    }
}
