// devsim: a simulated device on a pty, standing in for the real one.
//
// The first line of stdout is the device path to open; after it, one line per event,
// each a word and its values, so scripts and tests can follow the exchange:
//   open                      the device was opened by someone
//   banner                    the console banner was written
//   S                         "S" arrived
//   answer R | R+CRLF | none  what was answered
//   config <n> <hex>          the configuration data received
//   address <text>            its first twelve bytes
//   report <text>             the address it stored, as its console printed it (--report)
//   vanish                    the device goes away now
//   done                      the requested number of devices is programmed
//
// With --count N it plays N devices in a row: a device is done once configuration data
// reached it, and the next one prints its banner at once. A device that got no data (no
// answer, or the tool went away after "R") waits for "S" again. Reopening the port ends a
// transfer in progress: what arrived of it is what the device got.
//
// With --report a device prints the address it stored on its console once it has its data,
// then restarts and prints its banner again; --identity puts its serial number in every
// banner; --behaviour makes some devices store a wrong address or say nothing.
//
// With --u-boot it is a board whose console is a bootloader's instead: it boots when the
// port is first opened (banner, an autoboot countdown that any key stops, the prompt "=> "),
// echoes what is typed, and takes printenv, setenv, saveenv and reset; ethaddr is
// write-once. A line ends at CR or LF (CR LF is two), an empty line repeats the last command
// unless a Ctrl-C came after it, and Ctrl-C empties the line. Events:
//   command <line>            a command line it ran (an empty one as "command ")
//   saved <ethaddr or none>   saveenv stored the environment
//   reset                     the board restarts
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/ProgramVersion.h"

namespace {

enum class Answer { R, RCrLf, None };
enum class ReportForm { None, Colon, Dash, Dot, Plain, Lower };

struct Options {
    int delayMs = 50; // between "S" and the answer
    long drop = 0;    // "S"s each device leaves unanswered before it answers
    Answer answer = Answer::R;
    long length = -1; // expected configuration length; -1: end at an idle gap
    int gapMs = 200;  // idle gap that ends the configuration data
    int configTimeoutMs = 5000;
    long vanishAfter = -1; // leave after this many configuration bytes; -1: never
    long count = 0;        // devices before exiting; 0: forever
    std::string log;       // file of the addresses received, one per line
    bool banner = true;
    bool echo = true; // echo typed bytes like a console
    ReportForm report = ReportForm::None;
    std::string identity;        // "%n" becomes the device's number
    std::string behaviour = "g"; // per device, in turn: g good, w stores a wrong address, s silent
    int betweenMs = 0;           // quiet time before the next device's banner
    bool uboot = false;
    std::string ethaddr; // in the stored environment from the start
    bool saveFails = false;
    bool storesWrong = false; // saveenv keeps the address after the one set
    int bootDelay = 2;        // seconds of the autoboot countdown
};

volatile std::sig_atomic_t stopRequested = 0;
// Wakes a wait that began just after the flag was looked at.
int stopPipe[2] = {-1, -1};

void OnStop(int) {
    stopRequested = 1;
    const int saved = errno;
    if (stopPipe[1] >= 0) (void)!write(stopPipe[1], "x", 1);
    errno = saved;
}

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: devsim [--delay MS] [--answer r|crlf|none] [--drop N] [--length N | --gap MS]\n"
                 "              [--config-timeout MS] [--vanish BYTES] [--count N] [--log FILE]\n"
                 "              [--no-banner] [--no-echo] [--help] [--version]\n"
                 "  --delay MS       wait MS milliseconds between \"S\" and the answer (default 50)\n"
                 "  --answer KIND    r: \"R\"; crlf: \"R\\r\\n\"; none: never answer\n"
                 "  --drop N         each device leaves its first N \"S\" unanswered\n"
                 "  --length N       the configuration data is N bytes long\n"
                 "  --gap MS         otherwise it ends after MS quiet milliseconds (default 200)\n"
                 "  --config-timeout MS  give up waiting for the data after MS (default 5000)\n"
                 "  --vanish BYTES   close the device after BYTES configuration bytes (0: right after R)\n"
                 "  --count N        play N devices in a row, then exit (default: run until killed)\n"
                 "  --log FILE       append each address a device received to FILE, one per line\n"
                 "  --report FORM    print the stored address after the data: colon, dash, dot,\n"
                 "                   plain or lower (\"ethaddr=00:11:22:AA:BB:CC\" and so on), then restart\n"
                 "  --identity TEXT  print \"Serial: TEXT\" in each banner (%%n: the device's number)\n"
                 "  --behaviour STR  devices in turn: g stores what it got, w a wrong address\n"
                 "                   (the next one), s prints nothing (default g)\n"
                 "  --between MS     the line stays quiet this long before the next device's banner\n"
                 "  --u-boot         a bootloader's console instead (printenv, setenv, saveenv, reset)\n"
                 "  --ethaddr ADDR   with --u-boot: the stored environment holds ethaddr=ADDR\n"
                 "  --save-fails     with --u-boot: saveenv fails\n"
                 "  --stores-wrong   with --u-boot: saveenv keeps the address after the one set\n"
                 "  --bootdelay S    with --u-boot: seconds of the autoboot countdown (default 2)\n");
}

bool ParseLong(const char* s, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](long& out) {
            if (i + 1 >= argc || !ParseLong(argv[i + 1], out)) return false;
            ++i;
            return true;
        };
        long v = 0;
        if (a == "--delay" && value(v)) {
            o.delayMs = int(v);
        } else if (a == "--answer" && i + 1 < argc) {
            std::string k = argv[++i];
            if (k == "r")
                o.answer = Answer::R;
            else if (k == "crlf")
                o.answer = Answer::RCrLf;
            else if (k == "none")
                o.answer = Answer::None;
            else
                return false;
        } else if (a == "--drop" && value(v)) {
            o.drop = v;
        } else if (a == "--length" && value(v)) {
            o.length = v;
        } else if (a == "--gap" && value(v)) {
            o.gapMs = int(v);
        } else if (a == "--config-timeout" && value(v)) {
            o.configTimeoutMs = int(v);
        } else if (a == "--vanish" && value(v)) {
            o.vanishAfter = v;
        } else if (a == "--count" && value(v)) {
            o.count = v;
        } else if (a == "--log" && i + 1 < argc) {
            o.log = argv[++i];
        } else if (a == "--report" && i + 1 < argc) {
            const std::string k = argv[++i];
            const struct {
                const char* name;
                ReportForm form;
            } forms[] = {{"colon", ReportForm::Colon},
                         {"dash", ReportForm::Dash},
                         {"dot", ReportForm::Dot},
                         {"plain", ReportForm::Plain},
                         {"lower", ReportForm::Lower}};
            bool known = false;
            for (const auto& f : forms)
                if (k == f.name) o.report = f.form, known = true;
            if (!known) return false;
        } else if (a == "--identity" && i + 1 < argc) {
            o.identity = argv[++i];
        } else if (a == "--behaviour" && i + 1 < argc) {
            o.behaviour = argv[++i];
            if (o.behaviour.empty() || o.behaviour.find_first_not_of("gws") != std::string::npos)
                return false;
        } else if (a == "--between" && value(v)) {
            o.betweenMs = int(v);
        } else if (a == "--u-boot") {
            o.uboot = true;
        } else if (a == "--ethaddr" && i + 1 < argc) {
            o.ethaddr = argv[++i];
        } else if (a == "--save-fails") {
            o.saveFails = true;
        } else if (a == "--stores-wrong") {
            o.storesWrong = true;
        } else if (a == "--bootdelay" && value(v)) {
            o.bootDelay = int(v);
        } else if (a == "--no-banner") {
            o.banner = false;
        } else if (a == "--no-echo") {
            o.echo = false;
        } else {
            return false;
        }
    }
    return true;
}

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void Report(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Device {
public:
    bool Create() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        path_ = name;
        // Holding the slave open keeps the master from seeing a hang-up each time the
        // tool closes the port; raw mode keeps the line discipline from echoing.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        termios t{};
        if (tcgetattr(slave_, &t) != 0) return false;
        cfmakeraw(&t);
        if (tcsetattr(slave_, TCSANOW, &t) != 0) return false;
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (notify_ >= 0) inotify_add_watch(notify_, path_.c_str(), IN_OPEN);
        closes_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (closes_ >= 0) inotify_add_watch(closes_, path_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        return true;
    }

    const std::string& Path() const { return path_; }

    void Vanish() {
        Report("vanish");
        close(master_);
        close(slave_);
        std::exit(3);
    }

    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Waits up to timeoutMs (-1: without limit) for bytes; returns false on stop or error.
    // Opens of the device are reported and answered with the banner once the opener has
    // had time to configure and flush the line.
    bool Read(std::string& out, int timeoutMs) {
        out.clear();
        if (!kept_.empty()) {
            out.swap(kept_);
            return true;
        }
        long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
        for (;;) {
            if (stopRequested) return false;
            int wait = -1;
            long long now = NowMs();
            if (deadline >= 0) wait = int(std::max(0LL, deadline - now));
            if (bannerDue_ >= 0) {
                int untilBanner = int(std::max(0LL, bannerDue_ - now));
                wait = wait < 0 ? untilBanner : std::min(wait, untilBanner);
            }
            pollfd p[3] = {{master_, POLLIN, 0}, {notify_, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            int r = poll(p, 3, wait); // a negative descriptor is left out
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[2].revents & POLLIN)) return false;
            if (notify_ >= 0 && (p[1].revents & POLLIN)) {
                char events[4096];
                while (read(notify_, events, sizeof events) > 0) {
                }
                Report("open");
                opened_ = true;
                if (banner_) bannerDue_ = NowMs() + 200;
            }
            if (bannerDue_ >= 0 && NowMs() >= bannerDue_) Banner();
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) return false;
                out.assign(buf, size_t(n));
                return true;
            }
            if (deadline >= 0 && NowMs() >= deadline) return true;
        }
    }

    void SetBanner(bool on) { banner_ = on; }
    void SetIdentity(const std::string& identity) { identity_ = identity; }

    void Banner() {
        bannerDue_ = -1;
        Write("\x1b[2J\x1b[H"                                // ED, CUP: clear and home
              "\x1b[1;32mdevsim\x1b[0m simulated device\r\n" // SGR bold green
              + (identity_.empty() ? "" : "Serial: \x1b[1m" + identity_ + "\x1b[0m\r\n") +
              "\x1b[33mwaiting for \"S\"\x1b[0m\r\n");
        Report("banner");
    }

    // Forgets the closes seen so far.
    void ForgetCloses() {
        char events[4096];
        while (closes_ >= 0 && read(closes_, events, sizeof events) > 0) {
        }
    }
    // Waits up to `ms` for the tool to close the port since ForgetCloses, so that what the
    // device printed last is read before the device goes.
    void AwaitClose(int ms) {
        pollfd p{closes_, POLLIN, 0};
        if (closes_ >= 0) poll(&p, 1, ms);
    }

    // Gives bytes back to the next Read.
    void Keep(const std::string& bytes) { kept_ = bytes + kept_; }

    // Waits `ms` while keeping what arrives for the next Read.
    bool Quiet(int ms) {
        const long long until = NowMs() + ms;
        std::string earlier, got, in;
        earlier.swap(kept_);
        bool alive = true;
        while (alive && NowMs() < until) {
            alive = Read(in, int(until - NowMs()));
            got += in;
        }
        kept_ = earlier + got;
        return alive;
    }

    // Whether the port was opened since the last call.
    bool Reopened() {
        const bool was = opened_;
        opened_ = false;
        return was;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int notify_ = -1;
    int closes_ = -1;
    std::string path_;
    bool banner_ = true;
    bool opened_ = false;
    std::string identity_;
    std::string kept_;
    long long bannerDue_ = -1;
};

// Waits for "S"; other bytes are echoed as a console would.
bool AwaitStart(Device& dev, const Options& o) {
    std::string in;
    for (;;) {
        if (!dev.Read(in, -1)) return false;
        size_t s = in.find('S');
        std::string typed = in.substr(0, s);
        if (o.echo && !typed.empty()) dev.Write(typed);
        if (s != std::string::npos) {
            dev.Reopened(); // an open before this "S" was by the tool that sent it
            return true;
        }
    }
}

enum class Received { Data, Stopped, AskedAgain };

// Collects the configuration data: a known length, or until the line goes quiet, or until
// the port is opened anew (the tool that was sending is gone). Configuration data begins
// with a hexadecimal digit, so an "S" where it should begin is a tool asking again.
Received ReceiveConfig(Device& dev, const Options& o, std::string& data) {
    data.clear();
    if (o.vanishAfter == 0) dev.Vanish();
    long long deadline = NowMs() + o.configTimeoutMs;
    std::string in;
    for (;;) {
        bool haveLength = o.length >= 0;
        if (haveLength && long(data.size()) >= o.length) return Received::Data;
        int wait = int(std::max(0LL, deadline - NowMs()));
        if (!haveLength && !data.empty()) wait = o.gapMs;
        if (!dev.Read(in, wait)) return Received::Stopped;
        const bool reopened = dev.Reopened();
        if (data.empty() && !in.empty() && in[0] == 'S') return Received::AskedAgain;
        if (in.empty()) {
            if (reopened) return Received::Data;
            if (!haveLength && !data.empty()) return Received::Data;
            if (NowMs() >= deadline) return Received::Data; // nothing (or not enough) came
            continue;
        }
        data += in;
        if (haveLength && long(data.size()) > o.length) {
            // The tool's next "S" came right behind the data: it is the next device's.
            dev.Keep(data.substr(size_t(o.length)));
            data.resize(size_t(o.length));
        }
        if (o.vanishAfter > 0 && long(data.size()) >= o.vanishAfter) {
            Report("config " + std::to_string(data.size()) + " " + Hex(data));
            dev.Vanish();
        }
        if (reopened) return Received::Data;
    }
}

std::string Identity(const Options& o, long device) {
    std::string id = o.identity;
    for (size_t at; (at = id.find("%n")) != std::string::npos;)
        id.replace(at, 2, std::to_string(device));
    return id;
}

// The address as the device prints it.
std::string Printed(const std::string& digits, ReportForm form) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        const bool group = i > 0 && ((form == ReportForm::Dot && i % 4 == 0) ||
                                     (form != ReportForm::Dot && form != ReportForm::Plain && i % 2 == 0));
        if (group) out += form == ReportForm::Dash ? '-' : form == ReportForm::Dot ? '.' : ':';
        out += form == ReportForm::Lower || form == ReportForm::Dot
                   ? char(std::tolower((unsigned char)digits[i]))
                   : digits[i];
    }
    return out;
}

// The address after `digits` in the lower half: what a device that stores wrongly keeps.
std::string Wrong(const std::string& digits) {
    const unsigned long lower = (std::strtoul(digits.substr(6).c_str(), nullptr, 16) + 1) & 0xFFFFFF;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06lX", lower);
    return digits.substr(0, 6) + buf;
}

// The device tells what it stored, with some console noise and colour around it, the
// line in two pieces; then it restarts and shows its banner.
void ReportStored(Device& dev, const Options& o, const std::string& received, char behaviour) {
    dev.ForgetCloses();
    dev.Write("writing environment...\r\n");
    if (behaviour != 's' && received.size() >= 12) {
        const std::string stored = behaviour == 'w' ? Wrong(received.substr(0, 12)) : received.substr(0, 12);
        const std::string printed = Printed(stored, o.report);
        const std::string line = "\x1b[1mstored\x1b[0m ethaddr=\x1b[33m" + printed + "\x1b[0m\r\n";
        dev.Write(line.substr(0, line.size() / 2));
        dev.Quiet(20);
        dev.Write(line.substr(line.size() / 2));
        Report("report " + printed);
    } else {
        Report("report none");
    }
    if (o.banner) dev.Banner();
}

// ---------------------------------------------------------------- --u-boot

class UBootBoard {
public:
    UBootBoard(Device& dev, const Options& o) : dev_(dev), o_(o) {
        if (!o.ethaddr.empty()) saved_ = o.ethaddr;
    }

    // Runs until stopped; the board boots when the port is first opened.
    int Run() {
        std::string in;
        while (!dev_.Reopened())
            if (!dev_.Read(in, -1)) return 0;
        if (!dev_.Quiet(200)) return 0; // the opener configures and flushes the line first
        if (!Boot()) return 0;
        dev_.Write("=> ");
        for (;;) {
            if (!dev_.Read(in, -1)) return 0;
            for (char c : in)
                if (!Key(c)) return 0;
        }
    }

private:
    // Up to the prompt, which the caller prints.
    bool Boot() {
        env_ = saved_;
        line_.clear();
        repeat_ = false;
        dev_.Write(
            "\r\n\r\nU-Boot 2023.01 (devsim)\r\n\r\nDRAM:  128 MiB\r\nLoading Environment from Flash... "
            "OK\r\nNet:   No ethernet found.\r\n");
        std::string in;
        for (int n = o_.bootDelay; n > 0; --n) {
            dev_.Write(n == o_.bootDelay ? "Hit any key to stop autoboot: " + std::to_string(n) + " "
                                         : "\b\b\b " + std::to_string(n) + " ");
            const long long until = NowMs() + 1000;
            while (NowMs() < until) {
                if (!dev_.Read(in, int(until - NowMs()))) return false;
                if (!in.empty()) {
                    dev_.Keep(in.substr(1)); // the key that stopped it is taken
                    dev_.Write("\b\b\b 0 \r\n");
                    return true;
                }
            }
        }
        dev_.Write("\b\b\b 0 \r\nfatal: no kernel available\r\n");
        return true;
    }

    bool Key(char c) {
        if (c == '\x03') {
            line_.clear();
            repeat_ = false;
            dev_.Write("<INTERRUPT>\r\n=> ");
            return true;
        }
        if (c == '\b' || c == 0x7f) {
            if (!line_.empty()) {
                line_.pop_back();
                dev_.Write("\b \b");
            }
            return true;
        }
        if (c != '\r' && c != '\n') {
            if (static_cast<unsigned char>(c) >= 0x20) {
                line_ += c;
                dev_.Write(std::string(1, c));
            }
            return true;
        }
        dev_.Write("\r\n");
        std::string command = line_;
        line_.clear();
        if (command.empty() && repeat_) command = last_;
        Report("command " + command);
        if (!command.empty()) {
            last_ = command;
            repeat_ = true;
        }
        if (!Run(command)) return false;
        dev_.Write("=> ");
        return true;
    }

    bool Run(const std::string& command) {
        std::vector<std::string> words;
        for (size_t i = 0; i < command.size();) {
            while (i < command.size() && command[i] == ' ')
                ++i;
            const size_t start = i;
            while (i < command.size() && command[i] != ' ')
                ++i;
            if (i > start) words.push_back(command.substr(start, i - start));
        }
        if (words.empty()) return true;
        const std::string& verb = words[0];
        if (verb == "printenv" && words.size() == 2 && words[1] == "ethaddr") {
            dev_.Write(env_.empty() ? "## Error: \"ethaddr\" not defined\r\n" : "ethaddr=" + env_ + "\r\n");
        } else if (verb == "setenv" && words.size() >= 2 && words[1] == "ethaddr") {
            if (!env_.empty())
                dev_.Write(
                    "## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, "
                    "errno=1\r\n");
            else if (words.size() == 3)
                env_ = words[2];
        } else if (verb == "saveenv") {
            dev_.Write("Saving Environment to Flash... ");
            if (!dev_.Quiet(100)) return false;
            if (o_.saveFails) {
                dev_.Write("Flash buffer write timeout\r\nFailed (1)\r\n");
            } else {
                saved_ = env_;
                if (o_.storesWrong && saved_.size() == 17) saved_.back() = saved_.back() == '0' ? '1' : '0';
                dev_.Write("done\r\nOK\r\n");
                Report("saved " + (saved_.empty() ? std::string("none") : saved_));
            }
        } else if (verb == "reset") {
            dev_.Write("resetting ...\r\n");
            Report("reset");
            return Boot();
        } else {
            dev_.Write("Unknown command '" + verb + "' - try 'help'\r\n");
        }
        return true;
    }

    Device& dev_;
    const Options& o_;
    std::string saved_, env_; // ethaddr in the flash and in the running environment
    std::string line_, last_;
    bool repeat_ = false;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(cport::VersionLine("devsim").c_str(), stdout);
            return 0;
        }
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage(stderr);
        return 2;
    }
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Device dev;
    if (!dev.Create()) {
        std::fprintf(stderr, "devsim: cannot create a pty: %s\n", std::strerror(errno));
        return 1;
    }
    dev.SetBanner(o.banner && !o.uboot);
    dev.SetIdentity(Identity(o, 1));
    Report(dev.Path());
    if (o.uboot) return UBootBoard(dev, o).Run();

    int log = -1;
    if (!o.log.empty()) {
        log = open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) {
            std::fprintf(stderr, "devsim: cannot open %s: %s\n", o.log.c_str(), std::strerror(errno));
            return 1;
        }
    }

    bool askedAgain = false;
    long dropped = 0; // by the device now on the line
    for (long done = 0; o.count == 0 || done < o.count;) {
        if (!askedAgain && !AwaitStart(dev, o)) return 0;
        askedAgain = false;
        Report("S");
        std::string ignored;
        if (o.delayMs > 0) {
            // Bytes arriving meanwhile are not part of the exchange.
            long long until = NowMs() + o.delayMs;
            while (NowMs() < until)
                if (!dev.Read(ignored, int(until - NowMs()))) return 0;
        }
        if (dropped < o.drop) {
            ++dropped;
            Report("answer none");
            continue;
        }
        switch (o.answer) {
        case Answer::R:
            dev.Write("R");
            Report("answer R");
            break;
        case Answer::RCrLf:
            // The tool must not take this for "R"; any data it sends anyway is reported.
            dev.Write("R\r\n");
            Report("answer R+CRLF");
            break;
        case Answer::None: Report("answer none"); continue;
        }
        std::string data;
        const Received received = ReceiveConfig(dev, o, data);
        if (received == Received::Stopped) return 0;
        if (received == Received::AskedAgain) {
            askedAgain = true;
            continue;
        }
        Report("config " + std::to_string(data.size()) + " " + Hex(data));
        if (data.size() >= 12) {
            Report("address " + data.substr(0, 12));
            if (log >= 0) {
                const std::string line = data.substr(0, 12) + "\n";
                if (write(log, line.data(), line.size()) != ssize_t(line.size())) return 1;
            }
        }
        if (data.empty() && o.answer == Answer::R) continue; // the same device tries again
        if (o.report != ReportForm::None)
            ReportStored(dev, o, data, o.behaviour[size_t(done) % o.behaviour.size()]);
        // The next device comes up and says so.
        dropped = 0;
        if (++done < o.count || o.count == 0) {
            dev.SetIdentity(Identity(o, done + 1));
            if (o.betweenMs > 0 && !dev.Quiet(o.betweenMs)) return 0;
            if (o.banner) dev.Banner();
        }
    }
    if (o.report != ReportForm::None) dev.AwaitClose(5000);
    Report("done");
    return 0;
}
