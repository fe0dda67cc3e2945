// Transcripts on real files, and on a small tmpfs that fills up while a line runs.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "station/RecordReader.h"
#include "station/Transcript.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// EXPECT_TRUE records a time that does not parse but lets the test go on, so a mistyped time shows
// up here as well as in the file names built from it.
long long Ms(const char* iso) {
    long long ms = 0;
    EXPECT_TRUE(ParseRecordTime(iso, ms));
    return ms;
}

// A directory iterator promises no order, so the names are sorted to let ElementsAre compare them
// one by one.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A tmpfs of its own, mounted for the test and gone after it.
class SmallTmpfs {
public:
    // mkdtemp writes the name it chose over the X's, hence a local array and not a literal. If the
    // folder cannot be made, path_ and why_ both stay empty; if the mount is refused, the folder
    // exists and why_ holds the reason. Either way Mounted() is false, and the test has to ask
    // before it writes.
    explicit SmallTmpfs(const std::string& options) {
        char pattern[] = "/tmp/cport-tmpfs-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        path_ = pattern;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    // The order matters: a mount point cannot be removed, so the unmount comes first. MNT_DETACH
    // takes the mount out of the tree even while a file in it is open. The folder is removed after
    // a refused mount too.
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_, why_;
    bool mounted_ = false;
};

// Writes until the file system is full.
void Fill(const std::string& file) {
    // The ASSERTs here end Fill alone, not the test that called it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // A short write still returns more than 0, so the loop goes on until a write takes nothing at
    // all.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
}

} // namespace

TEST(Transcript, KeepsTheBytesAndTheirPlainLinesNamedAfterTheExchange) {
    TempDir dir;
    std::vector<std::string> warnings;
    TTranscript t(dir.Path(), [&](const std::string& w) { warnings.push_back(w); });
    // An escape sequence and a line end split across blocks, as a port delivers them.
    const std::vector<std::string> blocks = {"\x1b[1;3", "2mU-Boot\x1b[0m 2027\r", "\nethaddr=00:11:22",
                                             ":AA:BB:CC\r\n\x1b", "[2Jready> "};
    // What was fed, joined: the .log has to equal it byte for byte, escapes and carriage returns
    // included.
    std::string raw;
    t.Begin(Ms("2027-01-04T05:10:00.123Z"), "001122AABBCC");
    for (const std::string& b : blocks) {
        t.Feed(b);
        raw += b;
    }
    // The serial loses its space, slash, semicolon and escape on the way into the name: "SN
    // 00/42;x\x1b" becomes SN0042x.
    EXPECT_EQ(t.End("SN 00/42;x\x1b"), "transcript=20270104T051000.123Z_001122AABBCC_SN0042x.log");
    EXPECT_THAT(Names(dir.Path()), ElementsAre("20270104T051000.123Z_001122AABBCC_SN0042x.log",
                                               "20270104T051000.123Z_001122AABBCC_SN0042x.txt"));
    EXPECT_EQ(dir.Read("20270104T051000.123Z_001122AABBCC_SN0042x.log"), raw);
    // The colour codes and the clear-screen sequence are gone although blocks end inside them, the
    // \r and \n from two blocks make one line end, and the unfinished prompt gets a line end of
    // its own.
    EXPECT_EQ(dir.Read("20270104T051000.123Z_001122AABBCC_SN0042x.txt"),
              "U-Boot 2027\nethaddr=00:11:22:AA:BB:CC\nready> \n");

    // Without serial; the same exchange's name twice (an address given back and taken again
    // in one millisecond) is never overwritten; nothing begun gives no word.
    for (int i = 0; i < 2; ++i) {
        // Both rounds ask for the same name, since a serial of dots alone counts as no serial. The
        // second round therefore gets "-2".
        t.Begin(Ms("2027-01-04T05:11:00.000Z"), "001122AABBCD");
        t.Feed("boot\n");
        EXPECT_EQ(t.End(i ? "" : "..."), i ? "transcript=20270104T051100.000Z_001122AABBCD-2.log"
                                           : "transcript=20270104T051100.000Z_001122AABBCD.log");
    }
    EXPECT_EQ(t.End(), "");
    EXPECT_THAT(warnings, IsEmpty());

    struct Case {
        const char* serial;
        const char* file;
    } cases[] = {
        {"SN-0042", "SN-0042"}, {"a b\tc", "abc"}, {"../../etc", "....etc"}, {"한국-7", "-7"}, {"..", ""}};
    // Dropping the slashes keeps a serial from naming another folder: "../../etc" becomes
    // "....etc". Dots stay beside other characters, but dots alone leave nothing.
    for (const Case& c : cases)
        EXPECT_EQ(TTranscript::FileSerial(c.serial), c.file) << c.serial;
    EXPECT_EQ(TTranscript::FileSerial(std::string(300, 'S')).size(), 64u);
}

TEST(Transcript, CutsEachFileAtItsCapAndSaysSoAtItsEnd) {
    TempDir dir;
    TTranscript t(dir.Path(), {});
    t.Begin(Ms("2027-01-04T05:10:00.000Z"), "001122AABBCC");
    const std::string line = std::string(99, 'x') + "\n";
    size_t fed = 0;
    // Feeds half as much again as the cap, in lines of 100 bytes without escapes or carriage
    // returns, so .log and .txt hold the same bytes and one count of fed serves both.
    while (fed < TTranscript::kCap + TTranscript::kCap / 2) {
        t.Feed(line);
        fed += line.size();
    }
    ASSERT_EQ(t.End(), "transcript=20270104T051000.000Z_001122AABBCC.log");
    for (const char* ext : {".log", ".txt"}) {
        const std::string text = dir.Read(std::string("20270104T051000.000Z_001122AABBCC") + ext);
        // The closing note counts towards the cap, so text is cut a little early to leave room for
        // it; the file still ends within 200 bytes of the cap.
        EXPECT_LE(text.size(), TTranscript::kCap) << ext;
        EXPECT_GT(text.size(), TTranscript::kCap - 200) << ext;
        EXPECT_THAT(text, StartsWith(line + line));
        // The line end before the note belongs to the note, so its position is the number of bytes
        // kept. With 1500 fed and 900 kept, the note would read "cut at 900 bytes: 600 more bytes
        // not kept".
        const size_t kept = text.rfind("\n[transcript cut at ");
        ASSERT_NE(kept, std::string::npos) << ext;
        EXPECT_THAT(text, EndsWith(" bytes: " + std::to_string(fed - kept) + " more bytes not kept]\n"));
        EXPECT_THAT(text, HasSubstr("[transcript cut at " + std::to_string(kept) + " bytes"));
    }
}

TEST(Transcript, FolderProblems) {
    TempDir dir;
    dir.Write("file", "x");
    EXPECT_EQ(TTranscript::FolderProblem(dir.Path()), std::nullopt);
    EXPECT_THAT(TTranscript::FolderProblem(dir.File("none")).value_or(""), HasSubstr("No such file"));
    EXPECT_THAT(TTranscript::FolderProblem(dir.File("file")).value_or(""), HasSubstr("is not a folder"));
    // Root may write whatever the mode says, so 0500 would be no problem to report.
    if (::geteuid() != 0) {
        ::mkdir(dir.File("locked").c_str(), 0500);
        EXPECT_THAT(TTranscript::FolderProblem(dir.File("locked")).value_or(""), HasSubstr("not writable"));
    }
}

// A disk that fills while the line runs: one warning for the transcript it cuts short, the
// record's word "missing" with the reason, no half file left; once there is room again the
// next transcript is whole. A read-only file system is refused at start.
TEST(Transcript, AFullDiskCostsTheTranscriptNotTheLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
    SmallTmpfs fs("size=256k,mode=0700");
    if (!fs.Mounted()) GTEST_SKIP() << "this machine refuses a tmpfs mount (" << fs.Why() << ")";
    std::vector<std::string> warnings;
    TTranscript t(fs.Path(), [&](const std::string& w) { warnings.push_back(w); });
    const std::string chunk(1000, 'c');

    t.Begin(Ms("2027-01-04T05:10:00.000Z"), "001122000001");
    t.Feed(chunk + "\n");
    EXPECT_EQ(t.End("S1"), "transcript=20270104T051000.000Z_001122000001_S1.log");

    // Three bytes under a name that is asked for again below, once the disk is full.
    t.Begin(Ms("2027-01-04T05:10:30.000Z"), "001122000009");
    t.Feed("ok\n");
    EXPECT_EQ(t.End(), "transcript=20270104T051030.000Z_001122000009.log");

    t.Begin(Ms("2027-01-04T05:11:00.000Z"), "001122000002");
    t.Feed(chunk);
    // Filled after Begin and the first Feed, so the room runs out in the middle of a transcript.
    Fill(fs.Path() + "/filler");
    for (int i = 0; i < 200; ++i)
        t.Feed(chunk + "\n"); // far more than one page
    EXPECT_EQ(t.End("S2"), "transcript=missing (No space left on device)");
    // The many feeds after the failure add no further warnings.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0],
                HasSubstr("20270104T051100.000Z_001122000002.log cannot be written (No space left"));

    // Still full: its own one warning; the kept transcript whose name it shares stays whole.
    t.Begin(Ms("2027-01-04T05:10:30.000Z"), "001122000009");
    for (int i = 0; i < 200; ++i)
        t.Feed(chunk + "\n");
    EXPECT_THAT(t.End(), StartsWith("transcript=missing ("));
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(fs.Path() + "/20270104T051030.000Z_001122000009.log"), 3u);
    t.Begin(Ms("2027-01-04T05:12:00.000Z"), "001122000003");
    for (int i = 0; i < 200; ++i)
        t.Feed(chunk + "\n");
    EXPECT_THAT(t.End(), StartsWith("transcript=missing ("));
    EXPECT_EQ(warnings.size(), 3u);
    // Neither the .log nor the .txt of the three failed transcripts is left behind.
    EXPECT_THAT(Names(fs.Path()), ElementsAre("20270104T051000.000Z_001122000001_S1.log",
                                              "20270104T051000.000Z_001122000001_S1.txt",
                                              "20270104T051030.000Z_001122000009.log",
                                              "20270104T051030.000Z_001122000009.txt", "filler"));

    // The same TTranscript goes on once there is room: an earlier failure does not carry over to
    // the next Begin.
    ASSERT_EQ(::unlink((fs.Path() + "/filler").c_str()), 0);
    t.Begin(Ms("2027-01-04T05:13:00.000Z"), "001122000004");
    t.Feed(chunk + "\n");
    EXPECT_EQ(t.End(), "transcript=20270104T051300.000Z_001122000004.log");
    EXPECT_EQ(std::filesystem::file_size(fs.Path() + "/20270104T051300.000Z_001122000004.log"),
              chunk.size() + 1);
    EXPECT_EQ(warnings.size(), 3u);

    // Linux refuses a read-only remount while a file is open for writing, so this has to follow
    // the last End. Unlike mode bits, a read-only mount stops root too.
    ASSERT_EQ(::mount(nullptr, fs.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    EXPECT_THAT(TTranscript::FolderProblem(fs.Path()).value_or(""),
                HasSubstr("not writable: Read-only file system"));
}
