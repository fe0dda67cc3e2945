#include "device/PosixSerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "device/DeviceTrace.h"
#include "device/DtrHandshake.h"
#include "device/OpenRefusal.h"
#include "device/Termios2.h"
#include "device/WinError.h"
#include "platform/RetryOnEintr.h"

namespace cport {

namespace {

constexpr std::size_t kMinQueue = 256 * 1024; // Windows too may keep more than SetupComm asks for
constexpr std::size_t kChunk = 64 * 1024;     // one read() from the tty

std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Total timeout of a transfer of n bytes; 0 when both parts are 0 (no limit).
std::int64_t TotalDeadline(std::uint32_t multiplier, std::uint32_t constant, std::uint32_t n) {
    if (multiplier == 0 && constant == 0) return 0;
    return NowMs() + std::int64_t(multiplier) * n + constant;
}

bool IsGoneErrno(int err) {
    return err == EIO || err == ENODEV || err == ENXIO || err == EPIPE;
}

int Ioctl(int fd, unsigned long req, void* arg, const char* name) {
    const int rc = RetryOnEintr([&] { return ioctl(fd, req, arg); });
    const int err = rc < 0 ? errno : 0;
    TraceDeviceCall("ioctl", rc, err, "%d, %s", fd, name);
    errno = err;
    return rc;
}

void Signal(int efd) {
    const std::uint64_t one = 1;
    // A counter too full to take more is still readable: its reader wakes either way.
    RetryOnEintr([&] { return write(efd, &one, sizeof one); });
}

void Consume(int efd) {
    std::uint64_t v;
    RetryOnEintr([&] { return read(efd, &v, sizeof v); }); // nothing there is nothing to take
}

// The slave end of a pseudo-terminal (Unix98, or the old BSD kind).
// Every opening of every device gets its own number: a transfer started in one session never
// completes in a later one, whichever device object serves it.
std::uint64_t NextSession() {
    static std::atomic<std::uint64_t> sessions{0};
    return ++sessions;
}

bool IsPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

// serial_core ports whose hardware was never found (type 0) open fine but fail every
// transfer; Windows would not list them, so they count as missing.
bool IsPlaceholderPort(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return false;
    const char* base = std::strrchr(real, '/');
    std::ifstream type(std::string("/sys/class/tty/") + (base ? base + 1 : real) + "/type");
    int value = -1;
    return type >> value && value == 0;
}

} // namespace

struct PosixSerialDevice::WriteOp : PendingTransfer {
    std::vector<std::uint8_t> bytes; // what was still to go when the write became pending
    std::size_t sent = 0;            // of `bytes`
    std::int64_t deadlineMs = 0;     // from the start; 0 = none
};

std::string DevicePathFor(const std::string& name) {
    std::string n = name;
    if (n.rfind("\\\\.\\", 0) == 0) n.erase(0, 4);
    if (!n.empty() && n[0] == '/') return n;
    if (n.size() > 3 && (n[0] == 'C' || n[0] == 'c') && (n[1] == 'O' || n[1] == 'o') &&
        (n[2] == 'M' || n[2] == 'm') &&
        std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; }) && n.size() < 12) {
        const long number = std::stol(n.substr(3));
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + n;
}

PosixSerialDevice::PosixSerialDevice()
    : stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      pumpFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), rxq_(kMinQueue), raw_(kChunk), cooked_(kChunk + 1) {}

PosixSerialDevice::~PosixSerialDevice() {
    Close();
    for (int fd : {stopFd_, wakeFd_, pumpFd_})
        if (fd >= 0) close(fd);
}

std::string PosixSerialDevice::OpenRefusal() const {
    std::lock_guard<std::mutex> lock(mu_);
    return refusal_;
}

bool PosixSerialDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_ >= 0 && !closing_;
}

int PosixSerialDevice::Open(const std::string& name) {
    std::lock_guard<std::mutex> life(lifeMu_);
    std::unique_lock<std::mutex> lock(mu_);
    if (fd_ >= 0) return ERROR_ACCESS_DENIED;
    if (stopFd_ < 0 || wakeFd_ < 0 || pumpFd_ < 0) return ERROR_GEN_FAILURE;
    const std::string path = DevicePathFor(name);
    refusal_.clear();
    const int fd =
        RetryOnEintr([&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    int err = fd < 0 ? errno : 0;
    TraceDeviceCall("open", fd, err, "\"%s\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", path.c_str());
    if (fd < 0) {
        refusal_ = ExplainOpenRefusal(path, err, false);
        return WinErrorFromErrno(err, ErrnoStep::Open);
    }

    auto refuse = [&](int code) {
        close(fd);
        return code;
    };
    // Explained once our own descriptor is gone, so that only the others are named.
    auto refuseLock = [&](int lockErr) {
        close(fd);
        refusal_ = ExplainOpenRefusal(path, lockErr, true);
        return WinErrorFromErrno(lockErr, ErrnoStep::Lock);
    };
    // Only a tty has a line to read; what it reads is what Close gives back.
    if ((err = Termios2Get(fd, foundLine_))) {
        TraceDeviceCall("ioctl", -1, err, "%d, TCGETS2", fd);
        if (err == ENOTTY || err == EINVAL) {
            refusal_ = ExplainNotSerial(path, false);
            return refuse(ERROR_INVALID_FUNCTION);
        }
        return refuse(WinErrorFromErrno(err, ErrnoStep::Open));
    }
    if (IsPlaceholderPort(path)) {
        refusal_ = ExplainNotSerial(path, true);
        return refuse(ERROR_FILE_NOT_FOUND);
    }
    // Root ignores TIOCEXCL; flock keeps two opens apart even then.
    const int rc = RetryOnEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); });
    err = rc < 0 ? errno : 0;
    TraceDeviceCall("flock", rc, err, "%d, LOCK_EX|LOCK_NB", fd);
    if (rc < 0) return refuseLock(err);
    if (Ioctl(fd, TIOCEXCL, nullptr, "TIOCEXCL") < 0) return refuseLock(errno);
    // The lock and the exclusive flag keep out only those who come later: a program that had the
    // device open already (a forgotten terminal, a getty, a prober) would read every answer.
    const OtherHolders others = FindOtherHolders(path);
    if (!others.holders.empty()) {
        Ioctl(fd, TIOCNXCL, nullptr, "TIOCNXCL"); // the flag belongs to the tty, not to our file
        close(fd);
        refusal_ = ExplainHeld(path, others.holders);
        TraceDeviceCall("open", -1, EBUSY, "\"%s\" held by pid %d", path.c_str(), int(others.holders[0].pid));
        return ERROR_ACCESS_DENIED;
    }
    // Other users' programs, which only root sees, go unmentioned while the open works; a refused
    // open says that they could not be looked for.

    // Raw from the first byte: until the line settings come (after a whole change batch, perhaps)
    // the line must not echo, wait for lines, map CR and LF or take 0x04 for the end of the file.
    // Rate, frame and flow control are the line settings' alone.
    LineTermios raw = foundLine_;
    raw.lflag &= ~std::uint32_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw.iflag &= ~std::uint32_t(ICRNL | INLCR | IGNCR | ISTRIP | IUCLC);
    raw.oflag &= ~std::uint32_t(OPOST);
    raw.cc[VMIN] = 1;
    raw.cc[VTIME] = 0;
    if ((err = Termios2Set(fd, raw))) {
        TraceDeviceCall("ioctl", -1, err, "%d, TCSETS2 raw", fd);
        Ioctl(fd, TIOCNXCL, nullptr, "TIOCNXCL");
        return refuse(WinErrorFromErrno(err, ErrnoStep::Open));
    }

    // Linux raised DTR and RTS on open. They are set as configured by the first SetState,
    // which the port runs right after opening; lowering them here too would pulse a line
    // that the DCB then raises again (boards reset on a DTR edge).
    // FTDI adapters hold received bytes up to 16 ms unless asked for low latency, which
    // would make every answer of a device late. The flag outlives the open file, so
    // Close puts back what the adapter had.
    serial_struct ss{};
    restoreLowLatency_ = false;
    if (Ioctl(fd, TIOCGSERIAL, &ss, "TIOCGSERIAL") == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        restoreLowLatency_ = Ioctl(fd, TIOCSSERIAL, &ss, "TIOCSSERIAL ASYNC_LOW_LATENCY") == 0;
    }

    fd_ = fd;
    session_ = NextSession();
    drainAsked_ = drained_ = txGen_; // nothing of this opening to drain yet
    pty_ = IsPtySlave(fd);
    gone_ = closing_ = configured_ = rs485On_ = false;
    rxq_.Clear();
    parser_.Reset();
    rxBlocked_ = above80_ = false;
    errors_ = pending_ = eventMask_ = 0;
    txQueue_.clear();
    stop_ = false; // a new session: a stop left from the last one does not carry over
    Consume(stopFd_);
    haveCounters_ = ReadLineCounters(fd, counters_) == 0;
    Consume(wakeFd_);
    Consume(pumpFd_);
    lock.unlock();
    modem_.Start(fd,
                 [this](std::uint32_t ev, std::uint32_t errs, bool gone) { OnModemReport(ev, errs, gone); });
    drain_.Start(fd, [this](std::uint64_t ticket) { OnDrained(ticket); });
    pump_ = std::thread([this] { PumpLoop(); });
    return 0;
}

void PosixSerialDevice::Close() {
    std::lock_guard<std::mutex> life(lifeMu_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (fd_ < 0 || closing_) return;
        closing_ = true;
        txSettled_.notify_all();
        ++rxAbort_;
        EndWritesLocked(ERROR_OPERATION_ABORTED);
        WakeAwaitsLocked();
        Signal(pumpFd_);
    }
    WakeEventLoop();
    modem_.Stop();
    drain_.Stop();
    if (pump_.joinable()) pump_.join();
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return fdUsers_ == 0; });
    if (rs485On_) {
        serial_rs485 rs{};
        Ioctl(fd_, TIOCSRS485, &rs, "TIOCSRS485 off");
    }
    if (!gone_) {
        const int err = Termios2Set(fd_, foundLine_);
        TraceDeviceCall("ioctl", err ? -1 : 0, err, "%d, TCSETS2 as found", fd_);
    }
    // Exclusive use is a flag of the tty, not of our file: another program that holds the
    // port open too would keep it and refuse later opens.
    if (!gone_) Ioctl(fd_, TIOCNXCL, nullptr, "TIOCNXCL");
    serial_struct ss{};
    if (restoreLowLatency_ && !gone_ && Ioctl(fd_, TIOCGSERIAL, &ss, "TIOCGSERIAL") == 0) {
        ss.flags &= ~ASYNC_LOW_LATENCY;
        Ioctl(fd_, TIOCSSERIAL, &ss, "TIOCSSERIAL restore");
    }
    restoreLowLatency_ = false;
    const int rc = close(fd_); // also drops the flock
    TraceDeviceCall("close", rc, rc < 0 ? errno : 0, "%d", fd_);
    fd_ = -1;
    closing_ = gone_ = false;
    rxq_.Clear();
    parser_.Reset();
    errors_ = pending_ = eventMask_ = 0;
    txQueue_.clear();
    Consume(wakeFd_);
}

int PosixSerialDevice::UsableLocked() const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (closing_) return ERROR_OPERATION_ABORTED;
    if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
    return 0;
}

void PosixSerialDevice::MarkGoneLocked(const char* why) {
    if (gone_) return;
    TraceDeviceCall("hang-up", fd_, 0, "%s", why);
    gone_ = true;
    txSettled_.notify_all();
    // Let go of the vanished device at once: an open fd pins its node, and a USB adapter
    // plugged in again would come back under another name. /dev/null takes over the fd
    // number, so a helper still holding it can never reach an unrelated file.
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul >= 0) {
        dup3(nul, fd_, O_CLOEXEC);
        close(nul);
    }
    WakeAwaitsLocked();
    WakeEventLoop();
    Signal(pumpFd_);
}

void PosixSerialDevice::HangUpLocked(const char* why) {
    DrainLocked(); // a device's last words before it went away still count
    MarkGoneLocked(why);
}

void PosixSerialDevice::WakeAwaitsLocked() {
    for (int w : waiters_)
        Signal(w);
}

void PosixSerialDevice::WakeEventLoop() {
    Signal(wakeFd_);
}

int PosixSerialDevice::SetupQueues(std::uint32_t inputSize, std::uint32_t outputSize) {
    std::lock_guard<std::mutex> lock(mu_);
    if (int e = UsableLocked()) return e;
    TraceDeviceCall("SetupComm", 0, 0, "%u, %u", inputSize, outputSize);
    // Output goes straight to the tty; only the input queue is ours to size.
    rxRequested_ = inputSize ? inputSize : 4096;
    rxq_.Resize(std::max<std::size_t>(inputSize, kMinQueue));
    return 0;
}

int PosixSerialDevice::ApplyModemLinesLocked(int set, int clear) {
    // Ptys and some bridges have no modem lines: nothing to drive there.
    if (set && Ioctl(fd_, TIOCMBIS, &set, "TIOCMBIS") < 0 && errno != ENOTTY && errno != EINVAL) return errno;
    if (clear && Ioctl(fd_, TIOCMBIC, &clear, "TIOCMBIC") < 0 && errno != ENOTTY && errno != EINVAL)
        return errno;
    return 0;
}

void PosixSerialDevice::UpdateDtrLocked() {
    if (!line_.dtrHandshake || gone_ || fd_ < 0) return;
    const bool want = DtrHandshakeLevel(dtrUp_, rxq_.Size(), rxRequested_, line_.xonLim, line_.xoffLim);
    if (want == dtrUp_) return;
    int dtr = TIOCM_DTR;
    if (Ioctl(fd_, want ? TIOCMBIS : TIOCMBIC, &dtr, want ? "TIOCMBIS DTR" : "TIOCMBIC DTR") == 0)
        dtrUp_ = want;
}

int PosixSerialDevice::SetState(const Dcb& dcb) {
    std::lock_guard<std::mutex> lock(mu_);
    if (int e = UsableLocked()) return e;
    LineSettings next;
    if (int code = DcbToTermios(dcb, next)) {
        TraceDeviceCall("SetCommState", code, 0, "baud %u, %u data bits, parity %u, stop %u, flags 0x%x",
                        dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits, dcb.Flags);
        return code;
    }
    LineTermios before;
    if (int err = Termios2Get(fd_, before)) {
        if (IsGoneErrno(err)) MarkGoneLocked("TCGETS2");
        return WinErrorFromErrno(err, ErrnoStep::Configure);
    }
    LineTermios want = before;
    want.iflag = next.tio.c_iflag;
    want.oflag = next.tio.c_oflag;
    want.cflag = next.tio.c_cflag;
    want.lflag = next.tio.c_lflag;
    std::copy_n(next.tio.c_cc, sizeof want.cc, want.cc);
    auto rollback = [&](int code) {
        Termios2Set(fd_, before);
        return code;
    };
    int err = Termios2SetWithRate(fd_, want, next.baud);
    TraceDeviceCall("ioctl", err ? -1 : 0, err, "%d, TCSETS2 baud %u cflag 0%o iflag 0%o", fd_, next.baud,
                    want.cflag, want.iflag);
    if (err) {
        if (IsGoneErrno(err)) MarkGoneLocked("TCSETS2");
        return rollback(WinErrorFromErrno(err, ErrnoStep::Configure));
    }
    LineTermios got;
    if ((err = Termios2Get(fd_, got))) return rollback(WinErrorFromErrno(err, ErrnoStep::Configure));
    // Drivers store the rate they can make; one far from the request is refused.
    const double off = double(got.ospeed) - double(next.baud);
    if (off > next.baud * 0.02 || -off > next.baud * 0.02) {
        TraceDeviceCall("SetCommState", ERROR_INVALID_PARAMETER, 0, "rate %u read back as %u", next.baud,
                        got.ospeed);
        return rollback(ERROR_INVALID_PARAMETER);
    }
    // A driver keeps what it cannot do as it was (a pty stays at 8 bits without parity):
    // every part of the frame and the handshake must read back as asked.
    const std::uint32_t frame = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | (next.markSpace ? CMSPAR : 0);
    if ((got.cflag & frame) != (want.cflag & frame)) {
        TraceDeviceCall("SetCommState", ERROR_NOT_SUPPORTED, 0, "cflag 0%o read back as 0%o",
                        want.cflag & frame, got.cflag & frame);
        return rollback(ERROR_NOT_SUPPORTED);
    }

    if (next.dtrHandshake) {
        // Done here on the queue's fill, which needs a driver with modem lines.
        int bits = 0;
        if (Ioctl(fd_, TIOCMGET, &bits, "TIOCMGET") < 0)
            return rollback(WinErrorFromErrno(errno == EINVAL ? ENOTTY : errno, ErrnoStep::Configure));
    }
    if (next.rtsToggle || rs485On_) {
        serial_rs485 rs{};
        if (next.rtsToggle) rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (Ioctl(fd_, TIOCSRS485, &rs, "TIOCSRS485") < 0 && next.rtsToggle)
            return rollback(WinErrorFromErrno(errno == EINVAL ? ENOTTY : errno, ErrnoStep::Configure));
        rs485On_ = next.rtsToggle;
    }
    if ((err = ApplyModemLinesLocked(next.modemSet, next.modemClear))) {
        if (IsGoneErrno(err)) MarkGoneLocked("TIOCMBIS");
        return rollback(WinErrorFromErrno(err, ErrnoStep::Configure));
    }
    const bool marked = (next.tio.c_iflag & PARMRK) != 0;
    if (marked != ((line_.tio.c_iflag & PARMRK) != 0)) parser_.Reset(); // a half mark means nothing now
    parser_.SetOptions({marked, next.replaceErrors, next.errorChar, next.discardNull, next.evtChar});
    line_ = next;
    dtrUp_ = (next.modemSet & TIOCM_DTR) != 0;
    UpdateDtrLocked();
    if (!configured_) {
        // A Windows driver starts with empty queues: drop what came while the port was closed.
        configured_ = true;
        Ioctl(fd_, TCFLSH, reinterpret_cast<void*>(TCIFLUSH), "TCFLSH TCIFLUSH");
        rxq_.Clear();
        parser_.Reset();
    }
    return 0;
}

int PosixSerialDevice::SetTimeouts(const CommTimeouts& t) {
    std::lock_guard<std::mutex> lock(mu_);
    if (int e = UsableLocked()) return e;
    TraceDeviceCall("SetCommTimeouts", 0, 0, "%u, %u, %u, %u, %u", t.ReadIntervalTimeout,
                    t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                    t.WriteTotalTimeoutConstant);
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant == MAXDWORD)
        return ERROR_INVALID_PARAMETER;
    timeouts_ = t;
    return 0;
}

void PosixSerialDevice::AddEventsLocked(std::uint32_t events, bool fromEventThread) {
    if (!events) return;
    pending_ |= events;
    if (!fromEventThread && (events & eventMask_)) WakeEventLoop();
}

void PosixSerialDevice::DrainLocked() {
    if (fd_ < 0 || gone_) return;
    std::uint32_t events = 0, errors = 0;
    bool readAny = false;
    // Bytes that need no parsing go straight into the queue.
    const bool direct = !(line_.tio.c_iflag & PARMRK) && !line_.discardNull;
    for (;;) {
        // One byte of room spare: a mark split across reads may give back one byte more.
        if (rxq_.Free() < 2) break;
        std::size_t want = std::min(rxq_.Free() - 1, raw_.size());
        std::uint8_t* into = raw_.data();
        if (direct) {
            into = rxq_.Tail(want);
            want = std::min(want, rxq_.Free() - 1);
        }
        const ssize_t n = RetryOnEintr([&] { return read(fd_, into, want); });
        const int err = n < 0 ? errno : 0;
        TraceDeviceCall("read", n, err == EAGAIN ? 0 : err, "%d, %zu", fd_, want);
        if (n == 0) { // VMIN=1: zero means hang-up, never "no data"
            MarkGoneLocked("read() == 0");
            break;
        }
        if (n < 0) {
            if (IsGoneErrno(err))
                MarkGoneLocked("read() EIO");
            else if (err != EAGAIN)
                errors |= CE_IOE;
            break;
        }
        readAny = true;
        std::size_t produced = std::size_t(n);
        if (direct) {
            rxq_.Commit(produced);
            if (std::memchr(into, line_.evtChar, produced)) events |= EV_RXFLAG;
        } else {
            const RxParseResult r = parser_.Feed(raw_.data(), produced, cooked_.data());
            produced = rxq_.Push(cooked_.data(), r.produced);
            if (produced < r.produced) errors |= CE_RXOVER; // the queue refused bytes: they are lost
            errors |= r.errors;
            events |= r.events;
        }
        if (produced) events |= EV_RXCHAR;
        // A short read is no sign of the end: the line discipline hands over at most its
        // own small buffer and refills it as soon as it was read. Go on until EAGAIN.
    }
    if (readAny && haveCounters_) {
        LineCounters now;
        if (ReadLineCounters(fd_, now) == 0) {
            std::uint32_t cev = 0, cerr = 0;
            CounterDeltas(counters_, now, cev, cerr);
            counters_ = now;
            cev &= EV_ERR | EV_BREAK;
            // A mark does not say parity from framing; the counters do.
            if ((errors & CE_RXPARITY) && (cerr & CE_FRAME) && !(cerr & CE_RXPARITY)) errors &= ~CE_RXPARITY;
            errors |= cerr;
            events |= cev;
        }
    }
    if (!gone_ && rxq_.Free() < 2) {
        // Full: stop taking from the tty (its flow control then holds the sender) and stop
        // watching it, or poll would report the same bytes again and again. Nothing is lost
        // by that; a driver that drops bytes meanwhile says so in its overrun counter.
        rxBlocked_ = true;
    }
    const bool above = rxq_.Size() >= std::size_t(rxRequested_) * 8 / 10;
    if (above && !above80_) events |= EV_RX80FULL;
    above80_ = above;
    errors_ |= errors;
    pending_ |= events;
    UpdateDtrLocked();
}

std::size_t PosixSerialDevice::ReadLocked(std::uint8_t* out, std::size_t n) {
    std::size_t got = rxq_.Pop(out, n);
    while (got < n && !gone_) {
        const std::uint32_t before = pending_;
        const std::size_t queued = rxq_.Size();
        DrainLocked();
        if (rxq_.Size() == queued) break;
        got += rxq_.Pop(out + got, n - got);
        // Tell a waiting event thread about flags or errors that surfaced here.
        if ((pending_ & ~before) & eventMask_ & ~EV_RXCHAR) WakeEventLoop();
    }
    // Whoever reads everything has seen every arrival: no EV_RXCHAR for bytes already taken.
    if (rxq_.Size() == 0) pending_ &= ~EV_RXCHAR;
    above80_ = rxq_.Size() >= std::size_t(rxRequested_) * 8 / 10;
    if (rxBlocked_ && rxq_.Free() >= 2) UnblockInputLocked();
    UpdateDtrLocked();
    return got;
}

void PosixSerialDevice::UnblockInputLocked() {
    rxBlocked_ = false;
    WakeEventLoop(); // the event thread stopped watching the tty meanwhile
}

int PosixSerialDevice::WriteSomeLocked(const std::uint8_t* data, std::size_t count, std::size_t& sent) {
    while (sent < count) {
        const std::size_t left = count - sent;
        const ssize_t n = RetryOnEintr([&] { return write(fd_, data + sent, left); });
        const int err = n < 0 ? errno : 0;
        TraceDeviceCall("write", n, err == EAGAIN ? 0 : err, "%d, %zu", fd_, left);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && err == EAGAIN) return 0;
        if (n == 0 || IsGoneErrno(err)) {
            MarkGoneLocked("write() EIO");
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        return WinErrorFromErrno(err, ErrnoStep::Transfer);
    }
    return 0;
}

void PosixSerialDevice::PumpWritesLocked() {
    if (txQueue_.empty()) return;
    const std::int64_t now = NowMs();
    const std::size_t before = txQueue_.size();
    // A write past its deadline ends with what went out so far, as on Windows.
    for (auto it = txQueue_.begin(); it != txQueue_.end();) {
        if ((*it)->deadlineMs && now >= (*it)->deadlineMs) {
            (*it)->done = true;
            it = txQueue_.erase(it);
        } else {
            ++it;
        }
    }
    while (!txQueue_.empty() && !closing_) {
        if (gone_) {
            EndWritesLocked(ERROR_DEVICE_NOT_CONNECTED);
            break;
        }
        WriteOp& head = *txQueue_.front();
        const std::size_t was = head.sent;
        const int e = WriteSomeLocked(head.bytes.data(), head.bytes.size(), head.sent);
        head.transferred += std::uint32_t(head.sent - was);
        if (!e && head.sent < head.bytes.size()) break; // the tty is full
        head.error = e;
        head.done = true;
        txQueue_.pop_front();
    }
    if (txQueue_.size() == before) return;
    WakeAwaitsLocked();
    if (txQueue_.empty()) TxIdleLocked();
}

void PosixSerialDevice::EndWritesLocked(int error) {
    if (txQueue_.empty()) return;
    for (auto& op : txQueue_) {
        op->error = error;
        op->done = true;
    }
    txQueue_.clear();
    WakeAwaitsLocked();
    TxIdleLocked();
}

void PosixSerialDevice::PumpLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (fd_ >= 0 && !closing_) {
        PumpWritesLocked();
        std::int64_t deadline = 0;
        for (const auto& op : txQueue_)
            if (op->deadlineMs && (!deadline || op->deadlineMs < deadline)) deadline = op->deadlineMs;
        const std::int64_t now = NowMs();
        const int timeout = deadline ? int(std::clamp<std::int64_t>(deadline - now, 0, 1 << 30)) : -1;
        // With nothing to send only a hang-up is wanted from the tty.
        pollfd p[2] = {{fd_, short(txQueue_.empty() || gone_ ? 0 : POLLOUT), 0}, {pumpFd_, POLLIN, 0}};
        ++fdUsers_;
        lock.unlock();
        const int rc = poll(p, 2, timeout);
        const int err = rc < 0 ? errno : 0;
        TraceDeviceCall("poll", rc, err, "%d POLLOUT, pump", p[0].fd);
        lock.lock();
        if (--fdUsers_ == 0) idle_.notify_all();
        if (rc > 0 && (p[1].revents & POLLIN)) Consume(pumpFd_);
        if (rc > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !closing_ && !gone_)
            HangUpLocked("poll POLLHUP");
    }
}

void PosixSerialDevice::TxIdleLocked() {
    if (!txQueue_.empty()) return;
    txSettled_.notify_all();
    if ((eventMask_ & EV_TXEMPTY) && drainAsked_ != txGen_) {
        drainAsked_ = txGen_;
        drain_.Request(txGen_);
    }
}

void PosixSerialDevice::OnDrained(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || closing_ || ticket != txGen_ || !txQueue_.empty() || drained_ == ticket) return;
    drained_ = ticket;
    txSettled_.notify_all();
    if (eventMask_ & EV_TXEMPTY) AddEventsLocked(EV_TXEMPTY, false);
}

int PosixSerialDevice::DrainOutput(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::uint64_t aborts = txAborts_;
    for (;;) {
        if (int e = UsableLocked()) return e;
        if (txAborts_ != aborts) return ERROR_OPERATION_ABORTED;
        if (txQueue_.empty()) {
            if (drained_ == txGen_) return 0;
            if (drainAsked_ != txGen_) {
                drainAsked_ = txGen_;
                drain_.Request(txGen_);
            }
        }
        if (txSettled_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (!UsableLocked() && txQueue_.empty() && drained_ == txGen_) return 0;
            return ERROR_TIMEOUT;
        }
    }
}

void PosixSerialDevice::OnModemReport(std::uint32_t events, std::uint32_t errors, bool gone) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || closing_) return;
    if (gone) {
        MarkGoneLocked("TIOCMIWAIT EIO");
        return;
    }
    errors_ |= errors;
    AddEventsLocked(events, false);
}

int PosixSerialDevice::StartWrite(const void* data, std::uint32_t count, Overlapped& ov) {
    std::lock_guard<std::mutex> lock(mu_);
    ov = Overlapped{};
    ov.isRead = false;
    ov.requested = count;
    ov.session = session_;
    if (int e = UsableLocked()) return e;
    if (line_.abortOnError && errors_) return ERROR_OPERATION_ABORTED;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    PumpWritesLocked(); // earlier writes go out first
    std::size_t sent = 0;
    if (txQueue_.empty()) {
        if (int e = WriteSomeLocked(bytes, count, sent)) {
            ov.transferred = std::uint32_t(sent);
            ov.error = e;
            return e;
        }
    }
    ++txGen_; // a drain reported for earlier writes would come too early for this one
    if (sent == count) {
        ov.transferred = count;
        TxIdleLocked(); // zero bytes too: the sender waits for its TX-empty
        return 0;
    }
    auto op = std::make_shared<WriteOp>();
    op->bytes.assign(bytes + sent, bytes + count);
    op->transferred = std::uint32_t(sent);
    op->deadlineMs =
        TotalDeadline(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, count);
    txQueue_.push_back(op);
    ov.pending = std::move(op);
    ov.state = Overlapped::State::Pending;
    Signal(pumpFd_);
    return ERROR_IO_PENDING;
}

bool PosixSerialDevice::ReadComplete(const Overlapped& ov) const {
    if (ov.transferred == ov.requested) return true;
    const CommTimeouts& t = timeouts_;
    // Interval MAXDWORD with no totals: return at once with what is queued.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        return true;
    // Both MAXDWORD and a constant: any byte ends the read, else wait up to the constant.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD && ov.transferred > 0)
        return true;
    return false;
}

int PosixSerialDevice::StartRead(void* data, std::uint32_t count, Overlapped& ov) {
    std::lock_guard<std::mutex> lock(mu_);
    ov = Overlapped{};
    ov.session = session_;
    ov.isRead = true;
    ov.readData = static_cast<std::uint8_t*>(data);
    ov.requested = count;
    if (int e = UsableLocked(); e && !(gone_ && rxq_.Size() > 0)) return e;
    if (line_.abortOnError && errors_) return ERROR_OPERATION_ABORTED;
    ov.transferred = std::uint32_t(ReadLocked(ov.readData, count));
    if (ReadComplete(ov) || (gone_ && ov.transferred > 0)) return 0;
    if (gone_) return ov.error = ERROR_DEVICE_NOT_CONNECTED;
    const CommTimeouts& t = timeouts_;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD)
        ov.deadlineMs = NowMs() + t.ReadTotalTimeoutConstant;
    else
        ov.deadlineMs = TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
    ov.state = Overlapped::State::Pending;
    ov.abortTicket = rxAbort_;
    return ERROR_IO_PENDING;
}

int PosixSerialDevice::FinishLocked(Overlapped& ov, int error, std::uint32_t& transferred) {
    ov.state = Overlapped::State::Done;
    ov.error = error;
    ov.pending.reset();
    transferred = ov.transferred;
    return error;
}

int PosixSerialDevice::AwaitTransfer(Overlapped& ov, std::uint32_t& transferred) {
    if (ov.state == Overlapped::State::Done) {
        transferred = ov.transferred;
        return ov.error;
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (ov.session != session_ || fd_ < 0) {
        // Started on an opening that has been closed since: that close ended it.
        const int error = OutcomeAfterClose(ov, transferred);
        ov.pending.reset();
        ov.state = Overlapped::State::Done;
        ov.error = error;
        ov.transferred = transferred;
        return error;
    }
    int wake = -1; // our own eventfd, made only if we have to block
    std::int64_t lastByte = NowMs();
    int result;
    for (;;) {
        std::int64_t deadline = 0;
        if (!ov.isRead) {
            // The write goes on by itself; here we only collect it (and help it along).
            const auto* op = static_cast<const WriteOp*>(ov.pending.get());
            if (!op) {
                result = FinishLocked(ov, ERROR_OPERATION_ABORTED, transferred);
                break;
            }
            if (!op->done) PumpWritesLocked();
            if (op->done) {
                ov.transferred = op->transferred;
                result = FinishLocked(ov, op->error, transferred);
                break;
            }
            deadline = op->deadlineMs;
        } else {
            if (fd_ < 0 || closing_ || ov.abortTicket != rxAbort_) {
                result = FinishLocked(ov, ERROR_OPERATION_ABORTED, transferred);
                break;
            }
            // After a hang-up what was taken from the tty before it is still read.
            const std::size_t got = ReadLocked(ov.readData + ov.transferred, ov.requested - ov.transferred);
            if (got) lastByte = NowMs();
            ov.transferred += std::uint32_t(got);
            if (ReadComplete(ov)) {
                result = FinishLocked(ov, 0, transferred);
                break;
            }
            if (gone_) {
                result = FinishLocked(ov, ov.transferred ? 0 : ERROR_DEVICE_NOT_CONNECTED, transferred);
                break;
            }
            deadline = ov.deadlineMs;
            const std::uint32_t interval = timeouts_.ReadIntervalTimeout;
            if (ov.transferred > 0 && interval != 0 && interval != MAXDWORD) {
                const std::int64_t gap = lastByte + interval;
                deadline = deadline ? std::min(deadline, gap) : gap;
            }
        }
        const std::int64_t now = NowMs();
        if (deadline && now >= deadline) {
            if (!ov.isRead) continue;                  // the pump ends it with its short count
            result = FinishLocked(ov, 0, transferred); // a short count, as on Windows
            break;
        }
        if (wake < 0 && (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            result = FinishLocked(ov, WinErrorFromErrno(errno, ErrnoStep::Transfer), transferred);
            break;
        }
        waiters_.push_back(wake);
        // A write waits for the writer thread alone; a read watches the tty itself.
        pollfd p[2] = {{wake, POLLIN, 0}, {ov.isRead ? fd_ : -1, POLLIN, 0}};
        const int timeout = deadline ? int(std::min<std::int64_t>(deadline - now, 1 << 30)) : -1;
        ++fdUsers_;
        lock.unlock();
        const int rc = poll(p, 2, timeout);
        const int err = rc < 0 ? errno : 0;
        TraceDeviceCall("poll", rc, err, "%d %s, %d ms", p[1].fd, ov.isRead ? "POLLIN" : "-", timeout);
        lock.lock();
        if (--fdUsers_ == 0) idle_.notify_all();
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), wake));
        if (rc > 0 && (p[0].revents & POLLIN)) Consume(wake);
        if (rc > 0 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !closing_ && !gone_)
            HangUpLocked("poll POLLHUP");
    }
    if (wake >= 0) close(wake);
    return result;
}

int PosixSerialDevice::Purge(std::uint32_t flags) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    TraceDeviceCall("PurgeComm", 0, 0, "0x%x", flags);
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return ERROR_INVALID_PARAMETER;
    if (flags & PURGE_TXABORT) {
        EndWritesLocked(ERROR_OPERATION_ABORTED);
        ++txAborts_; // a drain in progress is given up too: the line may never take what the tty holds
        txSettled_.notify_all();
    }
    if (flags & PURGE_RXABORT) ++rxAbort_;
    // After a hang-up only our own state is left to purge, and closing must still work.
    const bool kernel = !gone_ && !closing_;
    // A pty sends at once and has no output queue: what TCOFLUSH discards there is what
    // the far end has not read yet, bytes that have already left.
    if ((flags & PURGE_TXCLEAR) && kernel && !pty_)
        Ioctl(fd_, TCFLSH, reinterpret_cast<void*>(TCOFLUSH), "TCFLSH TCOFLUSH");
    if (flags & PURGE_RXCLEAR) {
        if (kernel) Ioctl(fd_, TCFLSH, reinterpret_cast<void*>(TCIFLUSH), "TCFLSH TCIFLUSH");
        rxq_.Clear();
        parser_.Reset();
        pending_ &= ~(EV_RXCHAR | EV_RXFLAG | EV_RX80FULL);
        above80_ = false;
        if (rxBlocked_) UnblockInputLocked();
        UpdateDtrLocked();
    }
    if (flags & (PURGE_TXABORT | PURGE_RXABORT)) WakeAwaitsLocked();
    return 0;
}

int PosixSerialDevice::ClearError(std::uint32_t& errors, ComStat& stat) {
    std::lock_guard<std::mutex> lock(mu_);
    errors = 0;
    stat = ComStat{};
    if (int e = UsableLocked(); e && !gone_) return e;
    // Counting what the tty holds means taking it in: its raw bytes still carry marks.
    const std::uint32_t before = pending_;
    DrainLocked();
    if ((pending_ & ~before) & eventMask_) WakeEventLoop();
    errors = errors_;
    errors_ = 0;
    stat.cbInQue = std::uint32_t(rxq_.Size());
    int out = 0;
    if (Ioctl(fd_, TIOCOUTQ, &out, "TIOCOUTQ") == 0) stat.cbOutQue = std::uint32_t(out);
    // Bytes taken before a hang-up are still counted, and read, until none are left.
    return gone_ && rxq_.Size() == 0 ? ERROR_DEVICE_NOT_CONNECTED : 0;
}

int PosixSerialDevice::GetModemStatus(std::uint32_t& status) {
    std::lock_guard<std::mutex> lock(mu_);
    status = 0;
    if (int e = UsableLocked()) return e;
    int bits = 0;
    if (Ioctl(fd_, TIOCMGET, &bits, "TIOCMGET") < 0) {
        const int err = errno;
        if (err == ENOTTY || err == EINVAL) return 0; // no modem lines (pty): all low
        if (IsGoneErrno(err)) MarkGoneLocked("TIOCMGET");
        return WinErrorFromErrno(err, ErrnoStep::Transfer);
    }
    if (bits & TIOCM_CTS) status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) status |= MS_RING_ON;
    if (bits & TIOCM_CD) status |= MS_RLSD_ON;
    return 0;
}

int PosixSerialDevice::SetEventMask(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    TraceDeviceCall("SetCommMask", 0, 0, "0x%x", mask);
    eventMask_ = mask;
    pending_ = 0;
    ++maskGen_; // a wait in progress ends with an empty mask, as on Windows
    WakeEventLoop();
    return 0;
}

int PosixSerialDevice::WaitEvent(std::uint32_t& mask) {
    std::unique_lock<std::mutex> lock(mu_);
    const std::uint64_t gen = maskGen_;
    for (;;) {
        if (stop_) return ERROR_OPERATION_ABORTED;
        if (fd_ < 0) return ERROR_INVALID_HANDLE;
        if (closing_) return ERROR_OPERATION_ABORTED;
        if (gen != maskGen_) {
            mask = 0;
            return 0;
        }
        if (!rxBlocked_) DrainLocked();
        // Events of bytes taken before a hang-up are reported before the hang-up itself.
        const std::uint32_t occurred = pending_ & eventMask_;
        pending_ = 0; // events outside the mask are not kept, as on Windows
        if (occurred) {
            mask = occurred;
            return 0;
        }
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        // A full queue stops the draining: then only a hang-up is wanted from the tty.
        pollfd p[3] = {{fd_, short(rxBlocked_ ? 0 : POLLIN), 0}, {stopFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ++fdUsers_;
        lock.unlock();
        const int rc = poll(p, 3, -1);
        const int err = rc < 0 ? errno : 0;
        TraceDeviceCall("poll", rc, err, "%d POLLIN, stop, wake", p[0].fd);
        lock.lock();
        if (--fdUsers_ == 0) idle_.notify_all();
        if (rc < 0 && err != EINTR) return WinErrorFromErrno(err, ErrnoStep::Transfer);
        if (rc > 0 && (p[2].revents & POLLIN)) Consume(wakeFd_);
        if (rc > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !closing_ && fd_ >= 0) {
            HangUpLocked("poll POLLHUP");
        }
    }
}

void PosixSerialDevice::StopWait() {
    stop_ = true;
    Signal(stopFd_);
}

void PosixSerialDevice::ResetStop() {
    stop_ = false;
    Consume(stopFd_);
}

std::unique_ptr<SerialDevice> CreatePosixSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

std::unique_ptr<SerialDevice> CreateSystemSerialDevice() {
    return CreatePosixSerialDevice();
}

} // namespace cport
