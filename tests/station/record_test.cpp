// The production record on its own and in its order with mac.txt.
#include <algorithm>
#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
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

// Stopped after the "reserved" line but before mac.txt moved on: no "S" can have gone out,
// so the next start says so in the record before the address is reserved again.
TEST(ProductionRecord, AReservationCutOffBeforeMacTxtMovedIsClosedAtTheNextStart) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    dir.Write("mac-record.csv", kHeader + RecordLineText(Line("reserved")) + "\n");
    NullHost host;
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
    exchange.Load();
    EXPECT_THAT(Events(dir), ElementsAre("001122AABBCC reserved", "001122AABBCC given-back"));
    EXPECT_THAT(dir.Read("mac-record.csv"), HasSubstr(",line3,/dev/ttyUSB0,001122AABBCC,given-back,0,19,"));
    exchange.Release();

    // Once mac.txt has moved on, the reservation stays open: the address may have gone out.
    dir.Write("mac.txt", "001122AABBCD;config");
    dir.Write("mac-record.csv", kHeader + RecordLineText(Line("reserved")) + "\n");
    TMacExchange later(host, std::make_unique<TMacFileSource>(dir.Path()));
    later.Load();
    EXPECT_THAT(Events(dir), ElementsAre("001122AABBCC reserved"));
}
