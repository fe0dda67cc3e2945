// Throughput of the terminal's whole received-data path (decoder, grid, caret and,
// when shown, drawing into the backing image and painting) over a generated
// device-console corpus, against the reference terminal library fed the same
// corpus in the same run (80 x 24 screen).
//
// Prints:
//   terminal-throughput: ratio R (ours X MiB/s, reference Y MiB/s)        control hidden
//   terminal-throughput-drawn: ratio R (ours X MiB/s, reference Y MiB/s)  control shown, painted per block
//   terminal-throughput-full: ratio R (ours X MiB/s, reference Y MiB/s)   hidden, FullVT100 on
//   terminal-full-vs-designed: ratio R (full X MiB/s, designed Y MiB/s)   what the fuller VT100 costs
//   gang-drawn: ratio R (8 controls X MiB/s, 1 control Y MiB/s)            the stream split over a grid
//
// gang-drawn deals the received blocks out in turn to 8 shown controls in one window, laid
// out as the window's slot panels are (two columns, smaller font), against the same blocks
// into one control of that font; the window repaints between received blocks either way.
#include <QApplication>
#include <QGridLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "controls/ComTerminal.h"

using namespace cport;

namespace {

constexpr size_t kCorpusBytes = 8u << 20;
constexpr size_t kBlock = 4096; // what one receive event typically hands over
constexpr int kPasses = 5;

class Random {
public:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int Below(int n) { return int(Next() % std::uint32_t(n)); }

private:
    std::uint32_t state_ = 2463534242u;
};

const char* const kWords[] = {"eth0",   "link",    "up",      "mounted", "filesystem", "driver", "usb",
                              "device", "config",  "loaded",  "timeout", "retry",      "MAC",    "address",
                              "flash",  "sector",  "erase",   "verify",  "checksum",   "boot",   "kernel",
                              "init",   "service", "network", "dhcp",    "lease",      "0x3fa2", "ready"};

std::string Word(Random& r) {
    return kWords[r.Below(int(std::size(kWords)))];
}

// What a device console prints: kernel-style log lines, coloured service status,
// progress lines redrawn in place, a status clock by cursor addressing, tables with
// tabs, and now and then a full-screen menu. Text scrolls at the bottom row.
std::string MakeCorpus() {
    Random r;
    std::string out;
    const std::string esc = "\x1b";
    long ticks = 0;
    while (out.size() < kCorpusBytes) {
        const int kind = r.Below(100);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%5ld.%06ld] ", ticks / 1000000, ticks % 1000000);
        ticks += r.Below(50000);
        if (kind < 50) { // log line
            std::string line = stamp;
            const int n = 4 + r.Below(10);
            for (int i = 0; i < n; ++i)
                line += Word(r) + (r.Below(4) == 0 ? ": " : " ");
            out += line + "\r\n";
        } else if (kind < 65) { // service status
            const bool ok = r.Below(8) != 0;
            std::string name = Word(r) + "-" + Word(r);
            name.resize(30, ' ');
            out += "Starting " + name + esc + "[60G" +
                   (ok ? esc + "[1;32m[  OK  ]" : esc + "[1;31m[FAILED]") + esc + "[0m\r\n";
        } else if (kind < 75) { // progress redrawn in place
            const std::string what = Word(r);
            for (int p = 0; p <= 100; p += 5 + r.Below(10)) {
                std::string bar(size_t(p / 5), '#');
                bar.resize(20, ' ');
                out += "\r" + what + ": " + std::to_string(p) + "% [" + esc + "[36m" + bar + esc + "[0m]" +
                       esc + "[K";
            }
            out += "\r\n";
        } else if (kind < 85) { // status clock in the corner
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", r.Below(24), r.Below(60), r.Below(60));
            out += esc + "7" + esc + "[1;70H" + esc + "[7m " + clock + " " + esc + "[0m" + esc + "8";
        } else if (kind < 95) { // table with tabs
            out +=
                Word(r) + "\t" + std::to_string(r.Below(100000)) + "\t" + Word(r) + "\t" + Word(r) + "\r\n";
        } else if (kind < 99) { // full-screen menu
            out += esc + "[2J" + esc + "[H" + esc + "[1;37;44m  Device setup menu" + esc + "[K" + esc + "[0m";
            for (int row = 3; row <= 20; ++row) {
                out += esc + "[" + std::to_string(row) + ";4H";
                if (row == 5) out += esc + "[7m";
                out += std::to_string(row - 2) + ") " + Word(r) + " " + Word(r);
                if (row == 5) out += esc + "[0m";
                out += esc + "[" + std::to_string(row) + ";40H" + esc + "[33m" + Word(r) + esc + "[0m";
            }
            out += esc + "[24;1H" + esc + "[2K";
        } else { // the device asks where the caret is
            out += esc + "[6n";
        }
    }
    return out;
}

using Clock = std::chrono::steady_clock;
using Feed = std::function<void(const char* bytes, size_t n)>;

// One pass over the whole corpus in receive-sized blocks.
Clock::duration Pass(const std::string& corpus, const Feed& feed) {
    const auto start = Clock::now();
    for (size_t at = 0; at < corpus.size(); at += kBlock)
        feed(corpus.data() + at, std::min(kBlock, corpus.size() - at));
    return Clock::now() - start;
}

double MiBPerSecond(size_t bytes, Clock::duration d) {
    return double(bytes) / double(1 << 20) / std::chrono::duration<double>(d).count();
}

void CollectOutput(const char* s, size_t len, void* user) {
    static_cast<std::string*>(user)->append(s, len);
}

// Our terminal, hidden or shown, answering into a string instead of a port.
struct Ours {
    explicit Ours(bool drawn, bool full = false) : drawn(drawn) {
        QFont courier("Courier New");
        courier.setPixelSize(13);
        term.SetTermFont(courier);
        term.SetFullVT100(full);
        term.SetSendSink([this](const std::string& text) { answers += text; });
        if (drawn) {
            term.SetAutoSize(true);
            term.show();
            QApplication::processEvents();
        }
    }
    void operator()(const char* bytes, size_t n) {
        term.PortLink().OnLinkRxData(nullptr, bytes, int(n));
        if (drawn) QApplication::processEvents(); // the window repaints between received blocks
    }
    bool drawn;
    TComTerminal term;
    std::string answers;
};

constexpr int kGangSize = 8;
constexpr int kGangColumns = 2;
constexpr int kPanelFontPixels = 10;

QFont PanelFont() {
    QFont courier("Courier New");
    courier.setPixelSize(kPanelFontPixels);
    return courier;
}

// Shown controls of the panels' font in one window: one, or a grid of kGangSize.
struct Panels {
    explicit Panels(int count) {
        auto* grid = new QGridLayout(&window);
        grid->setSpacing(4);
        for (int i = 0; i < count; ++i) {
            auto* term = new TComTerminal(&window);
            term->SetTermFont(PanelFont());
            term->SetSendSink([this](const std::string& text) { answers += text; });
            term->SetAutoSize(true);
            term->setMinimumSize(term->sizeHint());
            grid->addWidget(term, i / kGangColumns, i % kGangColumns);
            terms.push_back(term);
        }
        window.show();
        QApplication::processEvents();
    }
    void operator()(const char* bytes, size_t n) {
        TComTerminal* term = terms[next];
        next = (next + 1) % terms.size();
        term->PortLink().OnLinkRxData(nullptr, bytes, int(n));
        QApplication::processEvents();
    }
    QWidget window;
    std::vector<TComTerminal*> terms;
    size_t next = 0;
    std::string answers;
};

void Print(const char* name, double ours, double reference) {
    std::printf("%s: ratio %.2f (ours %.1f MiB/s, reference %.1f MiB/s)\n", name, ours / reference, ours,
                reference);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string corpus = MakeCorpus();

    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    std::string referenceAnswers;
    vterm_output_set_callback(vt, CollectOutput, &referenceAnswers);
    Ours hidden(false), drawn(true), full(false, true);
    // The two hidden terminals run side by side, so that what the fuller VT100 costs is
    // measured under the same conditions as the designed one.
    const Feed feeds[] = {[&](const char* b, size_t n) { vterm_input_write(vt, b, n); },
                          [&](const char* b, size_t n) { hidden(b, n); },
                          [&](const char* b, size_t n) { full(b, n); },
                          [&](const char* b, size_t n) { drawn(b, n); }};
    constexpr int kFeeds = int(std::size(feeds));
    // They take turns, pass by pass, so that a change in the machine's load while the
    // benchmark runs falls on all of them; each keeps its best pass.
    Clock::duration best[kFeeds];
    std::fill(std::begin(best), std::end(best), Clock::duration::max());
    for (int pass = 0; pass < kPasses; ++pass)
        for (int i = 0; i < kFeeds; ++i)
            best[i] = std::min(best[i], Pass(corpus, feeds[i]));
    vterm_free(vt);

    Panels one(1), gang(kGangSize);
    const Feed panelFeeds[] = {[&](const char* b, size_t n) { one(b, n); },
                               [&](const char* b, size_t n) { gang(b, n); }};
    Clock::duration panelBest[2] = {Clock::duration::max(), Clock::duration::max()};
    for (int pass = 0; pass < kPasses; ++pass)
        for (int i = 0; i < 2; ++i)
            panelBest[i] = std::min(panelBest[i], Pass(corpus, panelFeeds[i]));

    const double reference = MiBPerSecond(corpus.size(), best[0]);
    Print("terminal-throughput", MiBPerSecond(corpus.size(), best[1]), reference);
    Print("terminal-throughput-drawn", MiBPerSecond(corpus.size(), best[3]), reference);
    Print("terminal-throughput-full", MiBPerSecond(corpus.size(), best[2]), reference);
    const double designed = MiBPerSecond(corpus.size(), best[1]),
                 fuller = MiBPerSecond(corpus.size(), best[2]);
    std::printf("terminal-full-vs-designed: ratio %.2f (full %.1f MiB/s, designed %.1f MiB/s)\n",
                fuller / designed, fuller, designed);
    const double single = MiBPerSecond(corpus.size(), panelBest[0]),
                 split = MiBPerSecond(corpus.size(), panelBest[1]);
    std::printf("gang-drawn: ratio %.2f (8 controls %.1f MiB/s, 1 control %.1f MiB/s)\n", split / single,
                split, single);
    return 0;
}
