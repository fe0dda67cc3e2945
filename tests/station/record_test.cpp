// The production record on its own and in its order with mac.txt.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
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
    std::string failFile; // writes to this file fail with ENOSPC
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
                    calls.push_back("fsync " + Name(fd));
                    return system.fsync(fd);
                }};
    }
};

class NullHost : public TMacExchangeHost {
public:
    std::vector<std::string> sent, errors;
    void SendStart(const std::function<void()>& started) override {
        sent.push_back("S");
        started();
    }
    int SendConfig(const std::string& data) override {
        sent.push_back(data);
        return int(data.size());
    }
    void StartTimer() override {}
    void StopTimer() override {}
    void Log(const std::string&) override {}
    void ShowAddress(const std::string&) override {}
    void ShowError(const std::string& message) override { errors.push_back(message); }
    TExchangePlace Place() override { return {"host", "/dev/ttyS0"}; }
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
    NullHost host;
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
    NullHost host;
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

// A record time a second after mac.txt was last changed (a reservation made since), or in
// the millisecond of the change (the times cannot order the two).
std::string TimeAtChangeOf(const std::string& path, bool sameMillisecond) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    time_t sec = st.st_ctim.tv_sec + (sameMillisecond ? 0 : 1);
    tm utc{};
    gmtime_r(&sec, &utc);
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[24];
    std::snprintf(millis, sizeof millis, ".%03ldZ", sameMillisecond ? st.st_ctim.tv_nsec / 1000000 : 0L);
    return std::string(buf) + millis;
}

// Returns once a file written now gets a later change time than `path` has (file times
// move in clock ticks).
void WaitForTheFileClockToPass(const std::string& path, const std::string& scratch) {
    struct stat changed {
    }, now{};
    ASSERT_EQ(stat(path.c_str(), &changed), 0);
    auto later = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    do {
        std::ofstream(scratch) << "x";
        ASSERT_EQ(stat(scratch.c_str(), &now), 0);
    } while (!later(now.st_ctim, changed.st_ctim));
}

TRecordLine LineFor(const std::string& address, const std::string& event, const std::string& time) {
    TRecordLine line = Line(event);
    line.address = address;
    line.time = time;
    return line;
}

// Every reservation the record shows without an outcome gets one at the next start:
// "given-back" only where it is certain that nothing went out (stopped between the record
// line and mac.txt moving on, mac.txt untouched since), else "failed", and the operator is
// told. The record then accounts for every address, and a mac.txt that still holds the
// failed address gets the move on its reservation was made with.
TEST(ProductionRecord, EveryReservationWithoutAnOutcomeIsSettledAtTheNextStart) {
    struct Case {
        const char* name;
        std::string macTxt;
        enum { After, Before, Same } when; // the reservation against mac.txt's last change
        std::vector<std::pair<std::string, std::string>> lines; // address, event
        std::vector<std::string> events;                        // after the start
        bool note;
        std::string macAfter = "";   // when the start moved mac.txt on
        std::string brokenTail = ""; // a line cut short after them
    } cases[] = {
        {"stopped before mac.txt moved on",
         "001122AABBCC;config",
         Case::After,
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC given-back"},
         false},
        {"mac.txt had moved on",
         "001122AABBCD;config",
         Case::After,
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC failed"},
         true},
        // A kill inside the write that moves mac.txt on changes its time and not its digits.
        {"mac.txt changed after the reservation, holding its address",
         "001122AABBCC;config",
         Case::Before,
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC failed"},
         true,
         "001122AABBCD;config"},
        {"mac.txt changed in the reservation's millisecond",
         "001122AABBCC;config",
         Case::Same,
         {{"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC failed"},
         true,
         "001122AABBCD;config"},
        // A device that did not answer: mac.txt written back, and the next reservation made at
        // once, before the clock moved on.
        {"reserved again in the millisecond of a give-back",
         "001122AABBCC;config",
         Case::Same,
         {{"001122AABBCC", "reserved"}, {"001122AABBCC", "no-answer"}, {"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC no-answer", "001122AABBCC reserved",
          "001122AABBCC given-back"},
         false},
        // The outcome's line was being written when the power went: data went out.
        {"a line cut short after a reservation in the millisecond of a give-back",
         "001122AABBCC;config",
         Case::Same,
         {{"001122AABBCC", "reserved"}, {"001122AABBCC", "no-answer"}, {"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC no-answer", "001122AABBCC reserved", "001122AABBCC sent",
          "001122AABBCC failed"},
         true,
         "001122AABBCD;config",
         "2026-01-02T03:04:05.678Z,line3,/dev/ttyUSB0,001122AABBCC,sent,1"},
        {"a restored copy in the millisecond of a give-back",
         "001122AABBCC;config",
         Case::Before,
         {{"001122AABBCC", "reserved"}, {"001122AABBCC", "no-answer"}, {"001122AABBCC", "reserved"}},
         {"001122AABBCC reserved", "001122AABBCC no-answer", "001122AABBCC reserved", "001122AABBCC failed"},
         true,
         "001122AABBCD;config"},
        {"the last address of the block",
         "001122FFFFFF;config",
         Case::After,
         {{"001122FFFFFF", "reserved"}},
         {"001122FFFFFF reserved", "001122FFFFFF failed"},
         true},
        {"older ones in the middle",
         "001122AABBCD;config",
         Case::After,
         {{"001122AABBC9", "reserved"},
          {"001122AABBCA", "reserved"},
          {"001122AABBCA", "reserved"},
          {"001122AABBCA", "given-back"},
          {"001122AABBCB", "reserved"},
          {"001122AABBCB", "sent"},
          {"001122AABBCC", "reserved"}},
         {"001122AABBC9 reserved", "001122AABBCA reserved", "001122AABBCA reserved",
          "001122AABBCA given-back", "001122AABBCB reserved", "001122AABBCB sent", "001122AABBCC reserved",
          "001122AABBC9 failed", "001122AABBCA failed", "001122AABBCC failed"},
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("mac.txt", c.macTxt);
        const std::string time = c.when == Case::Before
                                     ? "2026-01-02T03:04:05.678Z"
                                     : TimeAtChangeOf(dir.File("mac.txt"), c.when == Case::Same);
        std::string record = kHeader;
        for (const auto& [address, event] : c.lines)
            record += RecordLineText(LineFor(address, event, time)) + "\n";
        // The file times tell the record's last write after mac.txt's change.
        if (c.when == Case::Same) WaitForTheFileClockToPass(dir.File("mac.txt"), dir.File("scratch"));
        dir.Write("mac-record.csv", record + c.brokenTail);
        TMacFileSource source(dir.Path());
        const std::vector<std::string> notes = source.Open();
        EXPECT_THAT(Events(dir), ElementsAreArray(c.events)) << c.name;
        EXPECT_EQ(dir.Read("mac.txt"), c.macAfter.empty() ? c.macTxt : c.macAfter) << c.name;
        if (c.note) {
            EXPECT_THAT(notes, Contains(HasSubstr("the program stopped before the outcome was known")))
                << c.name;
            EXPECT_THAT(dir.Read("mac-record.csv"),
                        HasSubstr(",line3,/dev/ttyUSB0,001122" + c.events.back().substr(6, 6) +
                                  ",failed,0,19,the program stopped before the outcome was known\n"))
                << c.name;
        } else {
            EXPECT_THAT(notes, IsEmpty()) << c.name;
        }
        // A second start finds nothing left to settle.
        const std::string settled = dir.Read("mac-record.csv");
        source.Close();
        source.Open();
        EXPECT_EQ(dir.Read("mac-record.csv"), settled) << c.name;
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
        NullHost host;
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
        NullHost host;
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
        NullHost host;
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
