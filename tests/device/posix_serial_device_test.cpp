// The POSIX device on real pty pairs: the slave path is the serial device, the
// master the far end of the line.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <linux/serial.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "device/PosixSerialDevice.h"
#include "device/Termios2.h"
#include "support/PtyPair.h"

using namespace cport;
using cport::test::PtyPair;
using namespace std::chrono_literals;

namespace {

// The kernel's BOTHER (its header clashes with glibc's): the rate code beyond the classic ones.
constexpr tcflag_t kBother = CBAUDEX;

Dcb Dcb8N1(std::uint32_t baud = 115200) {
    Dcb d;
    d.DCBlength = 28;
    d.BaudRate = baud;
    d.Flags = dcb::fBinary;
    d.ByteSize = 8;
    d.XonChar = 17;
    d.XoffChar = 19;
    d.XonLim = d.XoffLim = 256;
    return d;
}

CommTimeouts DefaultTimeouts() {
    CommTimeouts t;
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutMultiplier = 100;
    t.WriteTotalTimeoutConstant = 1000;
    return t;
}

// An open, configured device on a fresh pty, as the port leaves it after opening.
struct OpenPty {
    PtyPair pty;
    std::unique_ptr<SerialDevice> dev = CreatePosixSerialDevice();
    explicit OpenPty(const Dcb& dcb = Dcb8N1(), const CommTimeouts& t = DefaultTimeouts()) {
        EXPECT_EQ(dev->Open("\\\\.\\" + pty.Path()), 0);
        EXPECT_EQ(dev->SetupQueues(1024, 1024), 0);
        EXPECT_EQ(dev->SetState(dcb), 0);
        EXPECT_EQ(dev->SetTimeouts(t), 0);
    }
    std::string ReadAll(std::uint32_t n) {
        std::string buf(n, '\0');
        Overlapped ov;
        std::uint32_t got = 0;
        int rc = dev->StartRead(buf.data(), n, ov);
        if (rc == ERROR_IO_PENDING)
            rc = dev->AwaitTransfer(ov, got);
        else
            got = ov.transferred;
        EXPECT_EQ(rc, 0);
        buf.resize(got);
        return buf;
    }
    std::uint32_t Queued() {
        std::uint32_t errors;
        ComStat st;
        EXPECT_EQ(dev->ClearError(errors, st), 0);
        return st.cbInQue;
    }
    // Pty input reaches the slave asynchronously: wait through EV_RXCHAR until n bytes
    // are queued; returns every event seen meanwhile. The event mask must hold EV_RXCHAR.
    std::uint32_t AwaitQueued(std::uint32_t n) {
        std::uint32_t seen = 0;
        for (int i = 0; i < 100; ++i) {
            std::uint32_t mask = 0;
            if (dev->WaitEvent(mask) != 0) break;
            seen |= mask;
            if (Queued() >= n) break;
        }
        EXPECT_EQ(Queued(), n);
        return seen;
    }
};

// Runs WaitEvent on another thread so a test can bound how long it takes.
std::future<std::pair<int, std::uint32_t>> WaitAsync(SerialDevice& dev) {
    return std::async(std::launch::async, [&dev] {
        std::uint32_t mask = 0;
        int rc = dev.WaitEvent(mask);
        return std::make_pair(rc, mask);
    });
}

// A read pending on the device and a wait blocked in it, each awaited on a thread of its own,
// for tests of what ends them.
struct BlockedOnRead {
    char buf[4];
    Overlapped r;
    std::future<std::pair<int, std::uint32_t>> wait;
    std::future<int> read;

    explicit BlockedOnRead(SerialDevice& dev) {
        EXPECT_EQ(dev.SetEventMask(EV_RXCHAR), 0);
        EXPECT_EQ(dev.StartRead(buf, 4, r), ERROR_IO_PENDING);
        wait = WaitAsync(dev);
        read = std::async(std::launch::async, [this, &dev] {
            std::uint32_t n;
            return dev.AwaitTransfer(r, n);
        });
    }
};

// Fills the pty until the device's writes would block (nobody reads the master);
// returns how many bytes the line holds.
std::uint32_t FillLine(SerialDevice& dev) {
    static std::vector<std::uint8_t> chunk(1 << 20, 'x');
    Overlapped ov;
    int rc = dev.StartWrite(chunk.data(), std::uint32_t(chunk.size()), ov);
    EXPECT_EQ(rc, ERROR_IO_PENDING) << "a pty takes far less than 1 MiB";
    EXPECT_EQ(dev.Purge(PURGE_TXABORT), 0);
    std::uint32_t n = 0;
    EXPECT_EQ(dev.AwaitTransfer(ov, n), ERROR_OPERATION_ABORTED);
    return n;
}

// How many of this process's fds refer to `path` (and have all of `fdFlags`).
int FdsOn(const std::string& path, int fdFlags = 0) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
        const int flags = fcntl(std::stoi(e.path().filename().string()), F_GETFD);
        if (flags >= 0 && (flags & fdFlags) == fdFlags) ++n;
    }
    return n;
}

// Another program with the device open: a child that opens it (keeping the pty's master too when
// `farEnd`, as a device simulator does) and holds it until destroyed.
struct OtherProgram {
    pid_t pid = -1;
    int release = -1;
    OtherProgram(PtyPair& pty, bool farEnd) {
        int ready[2], hold[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(hold, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            close(hold[1]);
            close(ready[0]);
            if (!farEnd) close(pty.Master());
            const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
            char c = fd >= 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(2);
            while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
    }
    ~OtherProgram() {
        close(release);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

} // namespace

TEST(PosixSerialDevice, DevicePathsFromWindowsNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"\\\\.\\COM1", "/dev/ttyS0"},
        {"\\\\.\\COM12", "/dev/ttyS11"},
        {"com3", "/dev/ttyS2"},
        {"\\\\.\\ttyUSB0", "/dev/ttyUSB0"},
        {"\\\\.\\/dev/pts/4", "/dev/pts/4"},
        {"/tmp/x", "/tmp/x"},
        {"COM0", "/dev/COM0"},
        {"COMX", "/dev/COMX"},
        {"COM", "/dev/COM"},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(DevicePathFor(in), out) << in;
}

TEST(PosixSerialDevice, OpenRefusals) {
    PtyPair pty;
    auto first = CreatePosixSerialDevice();
    ASSERT_EQ(first->Open(pty.Path()), 0);
    EXPECT_TRUE(first->IsOpen());

    char file[] = "/tmp/cport-notatty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);

    const std::pair<std::string, int> rows[] = {
        {pty.Path(), ERROR_ACCESS_DENIED}, // exclusive, also for root
        {"/dev/cport-no-such-device", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\cport-no-such-device", ERROR_FILE_NOT_FOUND},
        {file, ERROR_INVALID_FUNCTION}, // not a tty
    };
    for (const auto& [path, code] : rows) {
        auto dev = CreatePosixSerialDevice();
        EXPECT_EQ(dev->Open(path), code) << path;
        EXPECT_FALSE(dev->IsOpen()) << path;
    }
    unlink(file);

    // Closing frees the device for the next user; Close twice is harmless.
    first->Close();
    first->Close();
    auto second = CreatePosixSerialDevice();
    EXPECT_EQ(second->Open(pty.Path()), 0);
}

TEST(PosixSerialDevice, ConfiguresAnyRateAndRefusesWholeDcbs) {
    OpenPty p(Dcb8N1(250000));
    const int fd = open(p.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "root may reopen despite TIOCEXCL";
    LineTermios t;
    ASSERT_EQ(Termios2Get(fd, t), 0);
    EXPECT_EQ(t.ospeed, 250000u);
    EXPECT_EQ(t.cc[VMIN], 1);
    EXPECT_EQ(t.iflag & (PARMRK | INPCK), 0u) << "no marking without parity checking";

    // A refused DCB changes nothing on the line.
    Dcb bad = Dcb8N1(9600);
    bad.StopBits = ONE5STOPBITS;
    EXPECT_EQ(p.dev->SetState(bad), ERROR_INVALID_PARAMETER);
    bad = Dcb8N1(9600);
    bad.Flags |= dcb::fOutxDsrFlow;
    EXPECT_EQ(p.dev->SetState(bad), ERROR_NOT_SUPPORTED);
    bad = Dcb8N1(9600);
    bad.Flags |= DTR_CONTROL_HANDSHAKE << dcb::fDtrControlShift;
    EXPECT_EQ(p.dev->SetState(bad), ERROR_NOT_SUPPORTED) << "a pty has no DTR to shake hands with";
    bad = Dcb8N1(9600);
    bad.Flags |= RTS_CONTROL_TOGGLE << dcb::fRtsControlShift;
    EXPECT_EQ(p.dev->SetState(bad), ERROR_NOT_SUPPORTED) << "a pty has no RS-485 mode";
    ASSERT_EQ(Termios2Get(fd, t), 0);
    EXPECT_EQ(t.ospeed, 250000u);

    // Only rates without a classic code go in as BOTHER; the others keep theirs, which
    // is what stty and drivers that know no other rates understand.
    EXPECT_EQ(t.cflag & CBAUD, kBother);
    for (std::uint32_t rate : {9600u, 115200u, 921600u}) {
        EXPECT_EQ(p.dev->SetState(Dcb8N1(rate)), 0);
        ASSERT_EQ(Termios2Get(fd, t), 0);
        EXPECT_EQ(t.ospeed, rate);
        EXPECT_NE(t.cflag & CBAUD, kBother) << rate;
        termios classic{};
        ASSERT_EQ(tcgetattr(fd, &classic), 0);
        EXPECT_EQ(cfgetospeed(&classic), t.cflag & CBAUD) << rate;
    }

    // Standard rates and XON/XOFF characters reach the tty.
    Dcb soft = Dcb8N1(57600);
    soft.Flags |= dcb::fOutX | dcb::fInX;
    soft.XonChar = 0x11;
    soft.XoffChar = 0x13;
    EXPECT_EQ(p.dev->SetState(soft), 0);
    ASSERT_EQ(Termios2Get(fd, t), 0);
    EXPECT_EQ(t.ospeed, 57600u);
    EXPECT_EQ(t.iflag & (IXON | IXOFF | IXANY), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(t.cc[VSTOP], 0x13);
    close(fd);

    // A pty has no modem lines: levels read as low, DTR/RTS settings are accepted.
    std::uint32_t status = 1;
    EXPECT_EQ(p.dev->GetModemStatus(status), 0);
    EXPECT_EQ(status, 0u);
}

TEST(PosixSerialDevice, InputFromBeforeConfigurationIsDropped) {
    PtyPair pty;
    auto dev = CreatePosixSerialDevice();
    ASSERT_EQ(dev->Open(pty.Path()), 0);
    pty.Send("stale\n"); // the unconfigured slave is still line-buffered
    {
        // Wait until the bytes are in the slave's input (root may reopen it).
        const int fd = open(pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        pollfd pf{fd, POLLIN, 0};
        EXPECT_EQ(poll(&pf, 1, 5000), 1);
        close(fd);
    }
    ASSERT_EQ(dev->SetState(Dcb8N1()), 0);
    ASSERT_EQ(dev->SetTimeouts(DefaultTimeouts()), 0);
    std::uint32_t errors;
    ComStat st;
    ASSERT_EQ(dev->ClearError(errors, st), 0);
    EXPECT_EQ(st.cbInQue, 0u);
}

TEST(PosixSerialDevice, ArrivalSignalsRxCharOnceAndReadsInOneBlock) {
    OpenPty p;
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR | EV_TXEMPTY), 0);
    p.pty.Send("hello"); // one write on the master arrives as one piece
    std::uint32_t mask = 0;
    ASSERT_EQ(p.dev->WaitEvent(mask), 0);
    EXPECT_EQ(mask, EV_RXCHAR);

    // Unread bytes are not reported again: the next wake-up is the write's EV_TXEMPTY alone.
    Overlapped w;
    ASSERT_EQ(p.dev->StartWrite("ok", 2, w), 0);
    ASSERT_EQ(p.dev->WaitEvent(mask), 0);
    EXPECT_EQ(mask, EV_TXEMPTY);
    EXPECT_EQ(p.pty.Receive(2), "ok");

    EXPECT_EQ(p.Queued(), 5u);
    EXPECT_EQ(p.ReadAll(100), "hello"); // default timeouts: at once, with what is queued
    EXPECT_EQ(p.Queued(), 0u);
}

TEST(PosixSerialDevice, ReceivedBytesSurviveMarksAndLargeVolumes) {
    // Every byte value, FF and FF 00 pairs included, in more than the kernel buffers at
    // once; with parity checking the tty marks and doubles FF, without it passes bytes raw.
    std::string data(300000, '\0');
    std::mt19937 rng(7);
    for (char& c : data)
        c = char(rng());
    data.replace(0, 4, std::string("\xFF\x00\x00\xFF", 4));
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "parity checked" : "not checked");
        Dcb d = Dcb8N1();
        if (check) d.Flags |= dcb::fParity;
        CommTimeouts t{};
        t.ReadTotalTimeoutConstant = 10000; // wait for all of it
        OpenPty p(d, t);
        std::thread writer([&] { p.pty.Send(data); });
        const std::string got = p.ReadAll(std::uint32_t(data.size()));
        writer.join();
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data) << "received bytes differ";
    }
}

TEST(PosixSerialDevice, DiscardNullAndEventCharacter) {
    Dcb d = Dcb8N1();
    d.Flags |= dcb::fNull;
    d.EvtChar = '\r';
    OpenPty p(d);
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR | EV_RXFLAG), 0);
    p.pty.Send(std::string("a\0b\r", 4));
    EXPECT_EQ(p.AwaitQueued(3), EV_RXCHAR | EV_RXFLAG);
    EXPECT_EQ(p.ReadAll(10), "ab\r");
}

TEST(PosixSerialDevice, WriteReachesTheFarEnd) {
    OpenPty p;
    Overlapped ov;
    const std::string text = "S";
    int rc = p.dev->StartWrite(text.data(), 1, ov);
    std::uint32_t n = 0;
    ASSERT_TRUE(rc == 0 || rc == ERROR_IO_PENDING) << rc;
    ASSERT_EQ(p.dev->AwaitTransfer(ov, n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(p.pty.Receive(1), "S");
    // Awaiting a record that holds nothing pending gives its result again at once.
    ASSERT_EQ(p.dev->AwaitTransfer(ov, n), 0);
    EXPECT_EQ(n, 1u);
    Overlapped fresh;
    ASSERT_EQ(p.dev->AwaitTransfer(fresh, n), 0);
    EXPECT_EQ(n, 0u);
}

TEST(PosixSerialDevice, BlockedWriteCompletesShortWithinItsDeadline) {
    CommTimeouts t = DefaultTimeouts();
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 300;
    OpenPty p(Dcb8N1(), t);
    std::vector<std::uint8_t> big(1 << 20, 'y');
    Overlapped ov;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(p.dev->StartWrite(big.data(), std::uint32_t(big.size()), ov), ERROR_IO_PENDING);
    std::uint32_t n = 0;
    EXPECT_EQ(p.dev->AwaitTransfer(ov, n), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(p.pty.Discard(), n) << "the short count is what went out";
}

TEST(PosixSerialDevice, PurgeAbortsPendingTransfers) {
    OpenPty p;
    FillLine(*p.dev);
    std::vector<std::uint8_t> more(100000, 'z');
    Overlapped w;
    ASSERT_EQ(p.dev->StartWrite(more.data(), std::uint32_t(more.size()), w), ERROR_IO_PENDING);
    CommTimeouts t{}; // reads wait for all their bytes
    ASSERT_EQ(p.dev->SetTimeouts(t), 0);
    char buf[16];
    Overlapped r;
    ASSERT_EQ(p.dev->StartRead(buf, sizeof buf, r), ERROR_IO_PENDING);

    // Both awaits block until the purge, from another thread, ends them.
    auto write = std::async(std::launch::async, [&] {
        std::uint32_t n;
        return p.dev->AwaitTransfer(w, n);
    });
    auto read = std::async(std::launch::async, [&] {
        std::uint32_t n;
        return p.dev->AwaitTransfer(r, n);
    });
    ASSERT_EQ(p.dev->Purge(PURGE_TXABORT | PURGE_RXABORT), 0);
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(write.get(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(read.get(), ERROR_OPERATION_ABORTED);
}

TEST(PosixSerialDevice, WritesLeaveInTheOrderTheyStarted) {
    OpenPty p;
    const std::uint32_t held = FillLine(*p.dev);
    // Larger than the room a full pty may find again as its far side settles.
    const std::string a(100000, 'A'), b(100000, 'B');
    Overlapped wa, wb;
    ASSERT_EQ(p.dev->StartWrite(a.data(), std::uint32_t(a.size()), wa), ERROR_IO_PENDING);
    ASSERT_EQ(p.dev->StartWrite(b.data(), std::uint32_t(b.size()), wb), ERROR_IO_PENDING);
    auto far = std::async(std::launch::async, [&] { return p.pty.Receive(held + a.size() + b.size()); });
    // Awaiting the later write first still sends the earlier one's bytes first.
    std::uint32_t n = 0;
    EXPECT_EQ(p.dev->AwaitTransfer(wb, n), 0);
    EXPECT_EQ(n, b.size());
    EXPECT_EQ(p.dev->AwaitTransfer(wa, n), 0);
    EXPECT_EQ(n, a.size());
    const std::string got = far.get();
    ASSERT_EQ(got.size(), held + a.size() + b.size());
    EXPECT_TRUE(got.substr(held) == a + b) << "bytes out of order";
}

TEST(PosixSerialDevice, FullInputQueueHoldsTheSenderAndLosesNothing) {
    OpenPty p;
    const std::uint32_t size = 1 << 20; // above any minimum the device keeps
    ASSERT_EQ(p.dev->SetupQueues(size, 1024), 0);
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR), 0);
    std::string data(3 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : data)
        c = char(rng());
    std::thread writer([&] { p.pty.Send(data); });
    // Let the queue fill through event wake-ups alone; a full queue stops them.
    std::uint32_t errors = 0;
    for (int i = 0; i < 10000; ++i) {
        std::uint32_t e;
        ComStat st;
        ASSERT_EQ(p.dev->ClearError(e, st), 0);
        errors |= e;
        if (st.cbInQue >= size - 1) break; // full
        std::uint32_t mask;
        ASSERT_EQ(p.dev->WaitEvent(mask), 0);
    }
    std::string got;
    while (got.size() < data.size()) {
        std::string part = p.ReadAll(65536);
        got += part;
        std::uint32_t e;
        ComStat st;
        ASSERT_EQ(p.dev->ClearError(e, st), 0);
        errors |= e;
        if (part.empty()) {
            std::uint32_t mask;
            ASSERT_EQ(p.dev->WaitEvent(mask), 0);
        }
    }
    writer.join();
    EXPECT_EQ(errors & CE_RXOVER, 0u) << "the sender was held, no byte was dropped: no overflow";
    EXPECT_TRUE(got == data) << "received bytes differ";
}

TEST(PosixSerialDevice, XoffHoldsOutputUntilXonOnly) {
    Dcb d = Dcb8N1();
    d.Flags |= dcb::fOutX;
    CommTimeouts t = DefaultTimeouts();
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 200;
    OpenPty p(d, t);
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR), 0);
    auto write = [&] {
        Overlapped ov;
        std::uint32_t n = 0;
        int rc = p.dev->StartWrite("abc", 3, ov);
        if (rc == ERROR_IO_PENDING)
            rc = p.dev->AwaitTransfer(ov, n);
        else
            n = ov.transferred;
        EXPECT_EQ(rc, 0);
        return n;
    };
    // Each control byte goes with a marker; once the marker is read, the control byte was seen.
    auto sendThenMarker = [&](const std::string& bytes, const std::string& data) {
        p.pty.Send(bytes + "m");
        p.AwaitQueued(std::uint32_t(data.size()));
        EXPECT_EQ(p.ReadAll(10), data) << "XON and XOFF are taken out of the data";
    };
    sendThenMarker("\x13", "m");
    EXPECT_EQ(write(), 0u) << "stopped by XOFF: the write times out with nothing sent";
    sendThenMarker("q", "qm");
    EXPECT_EQ(write(), 0u) << "any other character does not resume output";
    sendThenMarker("\x11", "m");
    EXPECT_EQ(write(), 3u);
    EXPECT_EQ(p.pty.Receive(3), "abc");
}

TEST(PosixSerialDevice, ReadTimeoutsAsOnWindows) {
    constexpr std::uint32_t M = MAXDWORD;
    struct Row {
        const char* name;
        CommTimeouts t; // interval, total multiplier, total constant
        bool send;      // "abc" comes from the far side once the read is started
        std::uint32_t count;
        std::chrono::milliseconds atLeast, below;
    } rows[] = {
        {"interval MAXDWORD, no totals: at once", {M, 0, 0, 0, 0}, false, 0, 0ms, 200ms},
        {"MAXDWORD twice, constant: waits for a first byte", {M, M, 300, 0, 0}, false, 0, 250ms, 3s},
        {"MAXDWORD twice, constant: ends with the first bytes", {M, M, 5000, 0, 0}, true, 3, 0ms, 3s},
        {"total constant: short count at the deadline", {0, 0, 300, 0, 0}, true, 3, 250ms, 3s},
        {"total multiplier: 10 bytes x 30 ms", {0, 30, 0, 0, 0}, true, 3, 250ms, 3s},
        {"interval only: ends after a gap", {100, 0, 0, 0, 0}, true, 3, 80ms, 3s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OpenPty p(Dcb8N1(), r.t);
        char buf[10];
        Overlapped ov;
        const auto start = std::chrono::steady_clock::now();
        int rc = p.dev->StartRead(buf, sizeof buf, ov);
        std::uint32_t n = ov.transferred;
        if (r.send) p.pty.Send("abc");
        if (rc == ERROR_IO_PENDING) rc = p.dev->AwaitTransfer(ov, n);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(n, r.count);
        EXPECT_GE(took, r.atLeast);
        EXPECT_LT(took, r.below);
    }
}

TEST(PosixSerialDevice, PendingReadEndsWhenItsBytesArrive) {
    CommTimeouts t{};
    t.ReadTotalTimeoutConstant = 10000;
    OpenPty p(Dcb8N1(), t);
    char buf[6] = {};
    Overlapped ov;
    ASSERT_EQ(p.dev->StartRead(buf, 6, ov), ERROR_IO_PENDING);
    p.pty.Send("abc");
    p.pty.Send("def");
    std::uint32_t n = 0;
    ASSERT_EQ(p.dev->AwaitTransfer(ov, n), 0);
    EXPECT_EQ(std::string(buf, n), "abcdef");
}

TEST(PosixSerialDevice, PurgeClearEmptiesTheInputQueue) {
    OpenPty p;
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR), 0);
    p.pty.Send("leftover");
    p.AwaitQueued(8);
    ASSERT_EQ(p.dev->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR), 0);
    EXPECT_EQ(p.Queued(), 0u);
}

// What a pty was given is on its way to the far end: purging the output (as every close
// does) takes none of it back, also before the kernel has passed it on.
TEST(PosixSerialDevice, PurgingAPtysOutputTakesNothingBackThatWasSent) {
    for (int round = 0; round < 50; ++round) {
        OpenPty p;
        Overlapped ov;
        ASSERT_EQ(p.dev->StartWrite("0123456789", 10, ov), 0);
        ASSERT_EQ(p.dev->Purge(PURGE_TXCLEAR | PURGE_TXABORT), 0);
        ASSERT_EQ(p.pty.Receive(10, 2s), "0123456789") << "round " << round;
    }
}

TEST(PosixSerialDevice, StopWaitWakesABlockedWait) {
    OpenPty p;
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR), 0);
    auto wait = WaitAsync(*p.dev);
    p.dev->StopWait();
    ASSERT_EQ(wait.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(wait.get().first, ERROR_OPERATION_ABORTED);
    std::uint32_t mask;
    EXPECT_EQ(p.dev->WaitEvent(mask), ERROR_OPERATION_ABORTED) << "stays stopped until reset";
    p.dev->ResetStop();
    p.pty.Send("x");
    EXPECT_EQ(p.dev->WaitEvent(mask), 0);
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST(PosixSerialDevice, IdleWaitUsesNoCpu) {
    OpenPty p;
    ASSERT_EQ(p.dev->SetEventMask(EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_ERR | EV_BREAK), 0);
    std::promise<clockid_t> clock;
    auto wait = std::async(std::launch::async, [&] {
        clockid_t id;
        pthread_getcpuclockid(pthread_self(), &id);
        clock.set_value(id);
        std::uint32_t mask;
        return p.dev->WaitEvent(mask);
    });
    const clockid_t id = clock.get_future().get();
    auto cpu = [id] {
        timespec ts{};
        clock_gettime(id, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    const double before = cpu();
    std::this_thread::sleep_for(2s); // the measured idle period, not a synchronisation
    const double used = cpu() - before;
    p.dev->StopWait();
    EXPECT_EQ(wait.get(), ERROR_OPERATION_ABORTED);
    EXPECT_LT(used, 20.0) << "ms of CPU while idle";
}

TEST(PosixSerialDevice, VanishedDeviceIsReportedAtOnceAndForGood) {
    struct Way {
        const char* name;
        void (*hangUp)(PtyPair&);
    } ways[] = {
        {"far end closed", [](PtyPair& pty) { pty.CloseMaster(); }},
        {"TIOCVHANGUP",
         [](PtyPair& pty) {
             // The path a USB unplug takes; needs root, which may reopen the slave.
             const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ioctl(fd, TIOCVHANGUP), 0) << strerror(errno);
             close(fd);
         }},
    };
    const int inheritedNull = FdsOn("/dev/null") - FdsOn("/dev/null", FD_CLOEXEC);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CommTimeouts t{};
        t.ReadTotalTimeoutConstant = 60000;
        OpenPty p(Dcb8N1(), t);
        BlockedOnRead blocked(*p.dev);
        way.hangUp(p.pty);
        ASSERT_EQ(blocked.wait.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(blocked.wait.get().first, ERROR_DEVICE_NOT_CONNECTED);
        ASSERT_EQ(blocked.read.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(blocked.read.get(), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(FdsOn(p.pty.Path()), 0) << "the vanished device's node is let go at once";
        // Its stand-in must not leak into programs this one starts.
        EXPECT_EQ(FdsOn("/dev/null") - FdsOn("/dev/null", FD_CLOEXEC), inheritedNull);

        // Every later wait returns the same at once, without spinning inside.
        std::uint32_t mask;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p.dev->WaitEvent(mask), ERROR_DEVICE_NOT_CONNECTED);
        Overlapped w;
        EXPECT_EQ(p.dev->StartWrite("x", 1, w), ERROR_DEVICE_NOT_CONNECTED);
        std::uint32_t errors;
        ComStat st;
        EXPECT_EQ(p.dev->ClearError(errors, st), ERROR_DEVICE_NOT_CONNECTED);
        // Closing still works, purge included, as the port's close sequence needs.
        EXPECT_EQ(p.dev->Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR), 0);
        p.dev->Close();
        EXPECT_FALSE(p.dev->IsOpen());
    }
}

TEST(PosixSerialDevice, CloseEndsWaitsAndTransfers) {
    CommTimeouts t{};
    OpenPty p(Dcb8N1(), t);
    BlockedOnRead blocked(*p.dev);
    p.dev->Close();
    ASSERT_EQ(blocked.wait.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(blocked.read.wait_for(2s), std::future_status::ready);
    EXPECT_NE(blocked.wait.get().first, 0);
    EXPECT_EQ(blocked.read.get(), ERROR_OPERATION_ABORTED);
}

// Flags that belong to the tty outlive our file: Close must take back what Open set.
TEST(PosixSerialDevice, CloseTakesBackExclusiveUse) {
    PtyPair pty;
    // Another program holding the port keeps the tty, and its flags, alive after our close.
    const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    auto dev = CreatePosixSerialDevice();
    ASSERT_EQ(dev->Open(pty.Path()), 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    dev->Close();
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(other);
}

TEST(PosixSerialDevice, CloseGivesBackTheLineAsItWasFound) {
    PtyPair pty;
    // A console another program holds: cooked, echoing, 9600.
    const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(other, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    cfsetspeed(&found, B9600);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &found), 0);
    LineTermios before;
    ASSERT_EQ(Termios2Get(other, before), 0);

    for (const bool configure : {true, false}) {
        SCOPED_TRACE(configure ? "configured" : "only opened");
        auto dev = CreatePosixSerialDevice();
        ASSERT_EQ(dev->Open(pty.Path()), 0);
        if (configure) {
            ASSERT_EQ(dev->SetState(Dcb8N1(57600)), 0);
            LineTermios ours;
            ASSERT_EQ(Termios2Get(other, ours), 0);
            EXPECT_EQ(ours.ospeed, 57600u);
            EXPECT_EQ(ours.lflag & ICANON, 0u);
        }
        dev->Close();
        LineTermios after;
        ASSERT_EQ(Termios2Get(other, after), 0);
        EXPECT_EQ(after.cflag, before.cflag);
        EXPECT_EQ(after.iflag, before.iflag);
        EXPECT_EQ(after.lflag, before.lflag);
        EXPECT_EQ(after.ispeed, 9600u);
        EXPECT_EQ(after.ospeed, 9600u);
    }
    close(other);
}

// Ptys have no serial_struct, so this needs a real UART or adapter, named by
// CPORT_TEST_UART (opened only, never configured or written to).
TEST(PosixSerialDevice, CloseRestoresTheAdaptersLowLatencyFlag) {
    const char* uart = std::getenv("CPORT_TEST_UART");
    if (!uart) GTEST_SKIP() << "set CPORT_TEST_UART to a serial port this test may open";
    const int fd = open(uart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << uart << ": " << std::strerror(errno);
    serial_struct original{};
    ASSERT_EQ(ioctl(fd, TIOCGSERIAL, &original), 0) << std::strerror(errno);
    auto lowLatency = [fd] {
        serial_struct ss{};
        EXPECT_EQ(ioctl(fd, TIOCGSERIAL, &ss), 0);
        return (ss.flags & ASYNC_LOW_LATENCY) != 0;
    };
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "set before the open" : "clear before the open");
        serial_struct ss = original;
        ss.flags = before ? ss.flags | ASYNC_LOW_LATENCY : ss.flags & ~ASYNC_LOW_LATENCY;
        ASSERT_EQ(ioctl(fd, TIOCSSERIAL, &ss), 0) << std::strerror(errno);
        auto dev = CreatePosixSerialDevice();
        ASSERT_EQ(dev->Open(uart), 0);
        EXPECT_TRUE(lowLatency());
        dev->Close();
        EXPECT_EQ(lowLatency(), before);
    }
    ioctl(fd, TIOCSSERIAL, &original);
    close(fd);
}

TEST(PosixSerialDevice, AFrameTheLineDropsFailsAndTheOldOneStays) {
    // A pty carries 8 bits without parity only: it keeps the rest of the request and
    // drops those parts, which must not pass as configured.
    OpenPty p;
    const int fd = open(p.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "root may reopen despite TIOCEXCL";
    LineTermios before;
    ASSERT_EQ(Termios2Get(fd, before), 0);
    struct Frame {
        const char* name;
        std::uint8_t bits, parity;
    } frames[] = {
        {"7E1", 7, EVENPARITY}, {"8O1", 8, ODDPARITY}, {"7N1", 7, NOPARITY}, {"8M1", 8, MARKPARITY}};
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        Dcb d = Dcb8N1(9600);
        d.ByteSize = f.bits;
        d.Parity = f.parity;
        EXPECT_EQ(p.dev->SetState(d), ERROR_NOT_SUPPORTED);
        LineTermios after;
        ASSERT_EQ(Termios2Get(fd, after), 0);
        EXPECT_EQ(after.cflag, before.cflag);
        EXPECT_EQ(after.ospeed, 115200u);
    }
    close(fd);
    // What the line does carry still goes through.
    Dcb two = Dcb8N1(9600);
    two.StopBits = TWOSTOPBITS;
    EXPECT_EQ(p.dev->SetState(two), 0);
}

TEST(PosixSerialDevice, AStartedWriteGoesOutWithoutAnAwait) {
    // Nobody awaits, and the caller's bytes and record are gone at once: the write goes
    // on from the device's own copy, in the background.
    OpenPty p;
    std::string data(200000, '\0');
    std::mt19937 rng(11);
    for (char& c : data)
        c = char(rng());
    {
        auto bytes = std::make_unique<std::string>(data);
        auto ov = std::make_unique<Overlapped>();
        ASSERT_EQ(p.dev->StartWrite(bytes->data(), std::uint32_t(bytes->size()), *ov), ERROR_IO_PENDING);
    }
    const std::string got = p.pty.Receive(data.size(), 10s);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "sent bytes differ";
}

TEST(PosixSerialDevice, DrainOutputWaitsForEveryByteToLeave) {
    OpenPty p;
    ASSERT_EQ(p.dev->SetEventMask(EV_TXEMPTY | EV_RXCHAR), 0);
    EXPECT_EQ(p.dev->DrainOutput(0), 0) << "nothing written yet";

    // More than the pty holds: the rest waits in the device while nobody reads.
    std::string data(200000, '\0');
    std::mt19937 rng(3);
    for (char& c : data)
        c = char(rng());
    Overlapped ov;
    ASSERT_EQ(p.dev->StartWrite(data.data(), std::uint32_t(data.size()), ov), ERROR_IO_PENDING);
    EXPECT_EQ(p.dev->DrainOutput(100), ERROR_TIMEOUT);

    auto reader = std::async(std::launch::async, [&] { return p.pty.Receive(data.size(), 10s); });
    EXPECT_EQ(p.dev->DrainOutput(10000), 0);
    // Drained means handed on: the far end gets all of it without another byte written.
    EXPECT_EQ(reader.get() == data, true);
    std::uint32_t sent = 0;
    EXPECT_EQ(p.dev->AwaitTransfer(ov, sent), 0);
    EXPECT_EQ(sent, data.size());

    // The drain is the TX-empty's too: one notice, not one per waiter.
    auto first = WaitAsync(*p.dev);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), std::make_pair(0, EV_TXEMPTY));
    EXPECT_EQ(p.dev->DrainOutput(1000), 0);
    p.pty.Send("x");
    std::uint32_t mask = 0;
    EXPECT_EQ(p.dev->WaitEvent(mask), 0);
    EXPECT_EQ(mask, EV_RXCHAR);

    p.dev->Close();
    EXPECT_EQ(p.dev->DrainOutput(1000), ERROR_INVALID_HANDLE);
}

TEST(PosixSerialDevice, TxEmptyOnceAfterEveryKindOfWrite) {
    CommTimeouts t = DefaultTimeouts();
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 200;
    OpenPty p(Dcb8N1(), t);
    ASSERT_EQ(p.dev->SetEventMask(EV_TXEMPTY | EV_RXCHAR), 0);
    static std::vector<std::uint8_t> big(1 << 20, 'b'); // more than a pty holds: ends at its deadline
    struct Case {
        const char* name;
        std::function<void(SerialDevice&)> write;
    } cases[] = {
        {"zero bytes",
         [](SerialDevice& d) {
             Overlapped ov;
             EXPECT_EQ(d.StartWrite("", 0, ov), 0);
         }},
        {"bytes, then zero bytes",
         [](SerialDevice& d) {
             Overlapped a, b;
             EXPECT_EQ(d.StartWrite("ab", 2, a), 0);
             EXPECT_EQ(d.StartWrite("", 0, b), 0);
         }},
        {"timed out, not awaited",
         [](SerialDevice& d) {
             Overlapped ov;
             EXPECT_EQ(d.StartWrite(big.data(), std::uint32_t(big.size()), ov), ERROR_IO_PENDING);
         }},
        {"timed out, then zero bytes behind it",
         [](SerialDevice& d) {
             Overlapped a, b;
             EXPECT_EQ(d.StartWrite(big.data(), std::uint32_t(big.size()), a), ERROR_IO_PENDING);
             EXPECT_EQ(d.StartWrite("", 0, b), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(*p.dev);
        auto first = WaitAsync(*p.dev);
        if (first.wait_for(5s) != std::future_status::ready) {
            p.dev->StopWait();
            ADD_FAILURE() << "no TX-empty";
            first.wait();
            p.dev->ResetStop();
            continue;
        }
        EXPECT_EQ(first.get(), std::make_pair(0, EV_TXEMPTY));
        p.pty.Discard();
        // Exactly one: the next wake-up is the far end's byte alone.
        p.pty.Send("x");
        std::uint32_t mask = 0;
        EXPECT_EQ(p.dev->WaitEvent(mask), 0);
        EXPECT_EQ(mask, EV_RXCHAR);
        p.ReadAll(16);
    }
}

// What flock and TIOCEXCL cannot keep out: a program that had the port open before us would read
// every answer of the device. Its far end (the master's holder, even with the device open too) is
// no such program.
TEST(PosixSerialDevice, AProgramHoldingThePortAlreadyIsRefusedAndNamed) {
    PtyPair pty;
    {
        OtherProgram holder(pty, false);
        auto dev = CreatePosixSerialDevice();
        EXPECT_EQ(dev->Open(pty.Path()), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(dev->IsOpen());
        const std::string why = dev->OpenRefusal();
        EXPECT_EQ(why.rfind(pty.Path() + " is in use by ", 0), 0u) << why;
        EXPECT_NE(why.find("(pid " + std::to_string(holder.pid) + ")"), std::string::npos) << why;
        EXPECT_EQ(why.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << why;
        EXPECT_EQ(FdsOn(pty.Path()), 0) << "the refused open keeps nothing open";
    }
    {
        OtherProgram farEnd(pty, true);
        auto dev = CreatePosixSerialDevice();
        EXPECT_EQ(dev->Open(pty.Path()), 0) << dev->OpenRefusal();
    }
    auto dev = CreatePosixSerialDevice();
    EXPECT_EQ(dev->Open(pty.Path()), 0) << "the holder is gone";
}

// Between the open and the first line settings (a whole change batch, perhaps) the line found
// cooked must neither echo, nor map CR, nor take 0x04 for the end of the file, nor stop the
// device with a lost-device report; its rate stays until the settings come.
TEST(PosixSerialDevice, RawFromTheFirstByteButTheRateIsTheSettings) {
    PtyPair pty;
    {
        const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        termios cooked{};
        ASSERT_EQ(tcgetattr(other, &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_iflag |= ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        cfsetspeed(&cooked, B1200);
        ASSERT_EQ(tcsetattr(other, TCSANOW, &cooked), 0);
        close(other);
    }
    auto dev = CreatePosixSerialDevice();
    ASSERT_EQ(dev->Open(pty.Path()), 0);
    const std::string sent("a\r\x04\x03b\n", 6);
    pty.Send(sent);
    std::string got(sent.size(), '\0');
    Overlapped ov;
    std::uint32_t n = 0;
    int rc = dev->StartRead(got.data(), std::uint32_t(got.size()), ov);
    if (rc == ERROR_IO_PENDING) rc = dev->AwaitTransfer(ov, n);
    ASSERT_EQ(rc, 0);
    got.resize(ov.transferred ? ov.transferred : n);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(dev->IsOpen());
    Overlapped w;
    ASSERT_EQ(dev->StartWrite("x\n", 2, w), 0);
    EXPECT_EQ(pty.Receive(3, 300ms), "x\n") << "no echo and no CR added";

    const int look = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    LineTermios now;
    ASSERT_EQ(Termios2Get(look, now), 0);
    EXPECT_EQ(now.ospeed, 1200u);
    EXPECT_EQ(now.lflag & (ICANON | ECHO | ISIG), 0u);
    close(look);
}

// The port opens a fresh device for each opening: a read still pending from the last one must not
// take the bytes of the next.
TEST(PosixSerialDevice, AReadPendingAcrossACloseAndReopenEndsAborted) {
    PtyPair pty;
    CommTimeouts t{};
    t.ReadTotalTimeoutConstant = 60000;
    auto first = CreatePosixSerialDevice();
    ASSERT_EQ(first->Open(pty.Path()), 0);
    ASSERT_EQ(first->SetState(Dcb8N1()), 0);
    ASSERT_EQ(first->SetTimeouts(t), 0);
    char buf[4];
    Overlapped r;
    ASSERT_EQ(first->StartRead(buf, sizeof buf, r), ERROR_IO_PENDING);
    first->Close();

    auto second = CreatePosixSerialDevice();
    ASSERT_EQ(second->Open(pty.Path()), 0);
    ASSERT_EQ(second->SetState(Dcb8N1()), 0);
    ASSERT_EQ(second->SetTimeouts(t), 0);
    pty.Send("news");
    std::uint32_t n = 99;
    EXPECT_EQ(second->AwaitTransfer(r, n), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 0u);
    Overlapped fresh;
    char mine[4];
    int rc = second->StartRead(mine, sizeof mine, fresh);
    if (rc == ERROR_IO_PENDING) rc = second->AwaitTransfer(fresh, n);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(mine, 4), "news") << "the new session's bytes are its own";
}

// Every call but the event wait may come from any thread: opens and closes crossing each other
// neither abort nor hang, and leave a device that is either open or closed.
TEST(PosixSerialDevice, OpenAndCloseFromTwoThreads) {
    PtyPair pty;
    auto dev = CreatePosixSerialDevice();
    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done)
            dev->Close();
    });
    for (int i = 0; i < 200; ++i) {
        const int rc = dev->Open(pty.Path());
        EXPECT_TRUE(rc == 0 || rc == ERROR_ACCESS_DENIED) << rc;
        std::thread other([&] { dev->Close(); });
        dev->Close();
        other.join();
    }
    done = true;
    closer.join();
    EXPECT_FALSE(dev->IsOpen());
    EXPECT_EQ(dev->Open(pty.Path()), 0);
    EXPECT_EQ(FdsOn(pty.Path()), 1);
}
