// mac.txt and the production record on Windows's files: the lock other programs see, the
// write-ahead order of the calls, a restored mac.txt and a record gone refused, a stop between
// reservation and outcome settled at the next start.
#include <windows.h>

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/Win32Text.h"
#include "station/MacExchange.h"
#include "station/MacFile.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
#include "support/QuietHost.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The name of the file a descriptor holds, from the handle beneath it.
std::string NameOf(int fd) {
    wchar_t buf[1024];
    const DWORD n = ::GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), buf,
                                                DWORD(std::size(buf)), FILE_NAME_NORMALIZED);
    std::string path = cport::Utf8FromWide(buf, n < std::size(buf) ? n : 0);
    return path.substr(path.find_last_of("\\/") + 1);
}

// Each write and flush, by the file it went to.
struct TCallLog {
    std::vector<std::string> calls;
    TMacFileIo Io() {
        TMacFileIo system = TMacFileIo::System();
        return {[this, system](int fd, const void* buf, size_t count, off_t offset) {
                    calls.push_back("write " + NameOf(fd));
                    return system.pwrite(fd, buf, count, offset);
                },
                [this, system](int fd) {
                    calls.push_back("flush " + NameOf(fd));
                    return system.fsync(fd);
                }};
    }
};

// The record's lines after its header, as "address event".
std::vector<std::string> Events(const TempDir& dir) {
    std::vector<std::string> events;
    const std::string text = dir.Read("mac-record.csv");
    for (size_t at = text.find('\n') + 1, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (std::optional<TRecordLine> line = ParseRecordLine(text.substr(at, end - at)))
            events.push_back(line->address + " " + line->event);
    return events;
}

void Program(TMacExchange& exchange, int devices) {
    for (int i = 0; i < devices; ++i) {
        exchange.Press();
        exchange.Packet("R");
    }
}

} // namespace

// The lock is on a byte past the end: a second open is refused, yet other programs read both.
TEST(Win32RecordFiles, HeldFilesAreRefusedToASecondOpenAndStayReadable) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    TMacFile first, second;
    first.Open(dir.Path());
    try {
        second.Open(dir.Path());
        ADD_FAILURE() << "mac.txt opened twice";
    } catch (const EMacFile& e) {
        EXPECT_THAT(e.what(), HasSubstr("It is in use by another program"));
    }
    TProductionRecord record, again;
    record.Open(dir.Path());
    EXPECT_THROW(again.Open(dir.Path()), EMacFile);
    std::string text;
    EXPECT_EQ(cport::ReadWholeFile(dir.File("mac.txt"), text), 0);
    EXPECT_EQ(text, "001122AABBCC;config");
    EXPECT_EQ(cport::ReadWholeFile(dir.File("mac-record.csv"), text), 0);
    EXPECT_EQ(text, std::string(TProductionRecord::kHeader) + "\n");
    first.Close();
    EXPECT_NO_THROW(second.Open(dir.Path())); // the close let it go
}

// The "reserved" line is flushed before mac.txt moves on, the outcome after the send.
TEST(Win32RecordFiles, TheReservationIsFlushedBeforeMacTxtAdvances) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    TCallLog log;
    TQuietHost host{"COM3"};
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path(), log.Io()));
    exchange.Load();
    log.calls.clear();
    exchange.Press();
    EXPECT_THAT(log.calls, ElementsAre("write mac-record.csv", "flush mac-record.csv", "write mac.txt",
                                       "flush mac.txt"));
    log.calls.clear();
    exchange.Packet("R");
    EXPECT_THAT(log.calls, ElementsAre("write mac-record.csv", "flush mac-record.csv"));
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config");
    EXPECT_THAT(Events(dir), ElementsAre("001122AABBCC reserved", "001122AABBCC sent"));
}

// A backup put back, copied over mac.txt while the station runs (as "copy /Y" does) or put
// in its place before it starts: nothing of it goes out again.
TEST(Win32RecordFiles, AMacTxtRestoredFromABackupReissuesNothing) {
    for (bool running : {false, true}) {
        TempDir dir;
        const std::string original = "001122000000\r\nCONFIG\r\n";
        dir.Write("mac.txt", original);
        TQuietHost host{"COM3"};
        auto exchange = std::make_unique<TMacExchange>(host, std::make_unique<TMacFileSource>(dir.Path()));
        exchange->Load();
        Program(*exchange, 2);
        ASSERT_EQ(dir.Read("mac.txt"), "001122000002\r\nCONFIG\r\n");
        if (running) {
            dir.Write("mac.txt", original);
        } else {
            exchange.reset();
            dir.Write("backup.txt", original);
            ASSERT_TRUE(::MoveFileExW(cport::WideFromUtf8(dir.File("backup.txt")).c_str(),
                                      cport::WideFromUtf8(dir.File("mac.txt")).c_str(),
                                      MOVEFILE_REPLACE_EXISTING))
                << ::GetLastError();
            exchange = std::make_unique<TMacExchange>(host, std::make_unique<TMacFileSource>(dir.Path()));
            exchange->Load();
        }
        host.sent.clear();
        host.errors.clear();
        Program(*exchange, 2);
        EXPECT_THAT(host.sent, IsEmpty()) << running;
        ASSERT_THAT(host.errors, SizeIs(2)) << running;
        if (running) {
            EXPECT_THAT(host.errors[0], HasSubstr("was changed by another program"));
        }
        EXPECT_THAT(host.errors[1],
                    HasSubstr("00:11:22:00:00:00 to 00:11:22:00:00:01 as possibly in a device"));
        EXPECT_EQ(dir.Read("mac.txt"), original) << running;
        EXPECT_THAT(Events(dir), ElementsAre("001122000000 reserved", "001122000000 sent",
                                             "001122000001 reserved", "001122000001 sent"))
            << running;
    }
}

// The record written over under a running station (as an editor saves it: Windows lets no
// other file take the name of one open): programming stops before the next "S". A record
// deleted while open keeps its name until it is closed; Windows says so of the name, Wine does
// not, so that case is shown by the Linux tests alone.
TEST(Win32RecordFiles, ARecordWrittenOverStopsProgramming) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    TQuietHost host{"COM3"};
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
    exchange.Load();
    Program(exchange, 1);
    EXPECT_FALSE(::MoveFileExW(cport::WideFromUtf8(dir.File("mac.txt")).c_str(),
                               cport::WideFromUtf8(dir.File("mac-record.csv")).c_str(),
                               MOVEFILE_REPLACE_EXISTING));
    dir.Write("mac-record.csv", std::string(TProductionRecord::kHeader) + "\n");
    host.sent.clear();
    Program(exchange, 1);
    EXPECT_THAT(host.sent, IsEmpty());
    ASSERT_THAT(host.errors, SizeIs(1));
    EXPECT_THAT(host.errors[0], HasSubstr("was cut short"));
    EXPECT_THAT(host.errors[0], HasSubstr("nothing more is programmed"));
    EXPECT_EQ(dir.Read("mac.txt"), "001122AABBCD;config");
}

// The child of the test below: programs one device and is killed once the data went out,
// before the outcome is written.
TEST(Win32RecordFiles, KilledAfterTheSend) {
    const char* folder = std::getenv("CPORT_KILLED_FOLDER");
    if (!folder) GTEST_SKIP() << "run by AStationKilledAfterTheSendNeverReissuesTheAddress";
    class TKilledHost : public TQuietHost {
    public:
        int SendConfig(const std::string&) override {
            ::TerminateProcess(::GetCurrentProcess(), 9);
            return 0;
        }
    } host;
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(folder));
    exchange.Load();
    Program(exchange, 1);
    ADD_FAILURE() << "not killed";
}

// Killed between the send and its outcome: the next start settles the address as failed and
// goes on from the next one.
TEST(Win32RecordFiles, AStationKilledAfterTheSendNeverReissuesTheAddress) {
    TempDir dir;
    dir.Write("mac.txt", "001122AABBCC;config");
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32RecordFiles.KilledAfterTheSend";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"CPORT_KILLED_FOLDER", cport::WideFromUtf8(dir.Path()).c_str()));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    const BOOL made = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &start, &child);
    ::SetEnvironmentVariableW(L"CPORT_KILLED_FOLDER", nullptr);
    ASSERT_TRUE(made) << ::GetLastError();
    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    ASSERT_EQ(code, 9u);
    ASSERT_THAT(Events(dir), ElementsAre("001122AABBCC reserved"));

    TQuietHost host{"COM3"};
    TMacExchange exchange(host, std::make_unique<TMacFileSource>(dir.Path()));
    exchange.Load();
    Program(exchange, 1);
    EXPECT_THAT(host.sent, ElementsAre("S", "001122AABBCD;config"));
    EXPECT_THAT(Events(dir), ElementsAre("001122AABBCC reserved", "001122AABBCC failed",
                                         "001122AABBCD reserved", "001122AABBCD sent"));
}
