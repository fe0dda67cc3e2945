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
//   vanish                    the device goes away now
//   done                      the requested number of devices is programmed
//
// With --count N it plays N devices in a row: a device is done once configuration data
// reached it, and the next one prints its banner at once. A device that got no data (no
// answer, or the tool went away after "R") waits for "S" again. Reopening the port ends a
// transfer in progress: what arrived of it is what the device got.
#include <algorithm>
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

namespace {

enum class Answer { R, RCrLf, None };

struct Options {
    int delayMs = 50; // between "S" and the answer
    Answer answer = Answer::R;
    long length = -1; // expected configuration length; -1: end at an idle gap
    int gapMs = 200;  // idle gap that ends the configuration data
    int configTimeoutMs = 5000;
    long vanishAfter = -1; // leave after this many configuration bytes; -1: never
    long count = 0;        // devices before exiting; 0: forever
    std::string log;       // file of the addresses received, one per line
    bool banner = true;
    bool echo = true; // echo typed bytes like a console
};

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: devsim [--delay MS] [--answer r|crlf|none] [--length N | --gap MS]\n"
                 "              [--config-timeout MS] [--vanish BYTES] [--count N] [--log FILE]\n"
                 "              [--no-banner] [--no-echo]\n"
                 "  --delay MS       wait MS milliseconds between \"S\" and the answer (default 50)\n"
                 "  --answer KIND    r: \"R\"; crlf: \"R\\r\\n\"; none: never answer\n"
                 "  --length N       the configuration data is N bytes long\n"
                 "  --gap MS         otherwise it ends after MS quiet milliseconds (default 200)\n"
                 "  --config-timeout MS  give up waiting for the data after MS (default 5000)\n"
                 "  --vanish BYTES   close the device after BYTES configuration bytes (0: right after R)\n"
                 "  --count N        play N devices in a row, then exit (default: run until killed)\n"
                 "  --log FILE       append each address a device received to FILE, one per line\n");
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
            pollfd p[2] = {{master_, POLLIN, 0}, {notify_, POLLIN, 0}};
            int r = poll(p, notify_ >= 0 ? 2 : 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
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

    void Banner() {
        bannerDue_ = -1;
        Write("\x1b[2J\x1b[H"                                // ED, CUP: clear and home
              "\x1b[1;32mdevsim\x1b[0m simulated device\r\n" // SGR bold green
              "\x1b[33mwaiting for \"S\"\x1b[0m\r\n");
        Report("banner");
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
    std::string path_;
    bool banner_ = true;
    bool opened_ = false;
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
        if (o.vanishAfter > 0 && long(data.size()) >= o.vanishAfter) {
            Report("config " + std::to_string(data.size()) + " " + Hex(data));
            dev.Vanish();
        }
        if (reopened) return Received::Data;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Device dev;
    if (!dev.Create()) {
        std::fprintf(stderr, "devsim: cannot create a pty: %s\n", std::strerror(errno));
        return 1;
    }
    dev.SetBanner(o.banner);
    Report(dev.Path());

    int log = -1;
    if (!o.log.empty()) {
        log = open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) {
            std::fprintf(stderr, "devsim: cannot open %s: %s\n", o.log.c_str(), std::strerror(errno));
            return 1;
        }
    }

    bool askedAgain = false;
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
        // The next device comes up and says so.
        if (++done < o.count || o.count == 0)
            if (o.banner) dev.Banner();
    }
    Report("done");
    return 0;
}
