// vtscreen: plays a byte stream into a terminal control and prints its screen.
// Standard input goes through the terminal's received-data path exactly as data
// from a port would (a real control, offscreen, no port); whatever the terminal
// answers the device is captured. Writes one JSON object (see ComTerminalJson.h).
//
// Standard input may be a terminal device (a program played through a pty): it is
// then switched to raw mode so that bytes arrive unchanged, the answers are also
// written back to it, as a terminal would, and a hang-up of the far side ends the
// input like end of file.
//
// --full-vt100 switches the terminal's fuller VT100 on (and with it wrapping, unless
// --no-wrap is given).
//
//   vtscreen [--cols N] [--rows N] [--vt52] [--wrap] [--no-wrap] [--append-lf] [--full-vt100] < stream
#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "controls/ComTerminal.h"
#include "controls/ComTerminalJson.h"
#include "platform/ProgramVersion.h"

using namespace cport;

namespace {

const char* const kUsage = "usage: vtscreen [--cols N] [--rows N] [--vt52] [--wrap] [--no-wrap] "
                           "[--append-lf] [--full-vt100] [--help] [--version] < stream";

bool ReadNumber(const char* text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -1000000 || v > 1000000) return false;
    value = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int cols = 80, rows = 24;
    bool vt52 = false, appendLF = false, full = false;
    int wrap = -1; // as the mode has it
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--cols" || arg == "--rows") && i + 1 < argc) {
            if (!ReadNumber(argv[++i], arg == "--cols" ? cols : rows)) {
                std::fprintf(stderr, "vtscreen: %s needs a number, not '%s'\n%s\n", arg.c_str(), argv[i],
                             kUsage);
                return 2;
            }
        } else if (arg == "--vt52") {
            vt52 = true;
        } else if (arg == "--wrap") {
            wrap = 1;
        } else if (arg == "--no-wrap") {
            wrap = 0;
        } else if (arg == "--full-vt100") {
            full = true;
        } else if (arg == "--append-lf") {
            appendLF = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\nFeeds standard input to a terminal control as received data and writes its\n"
                        "screen, caret and answers as one JSON object.\n",
                        kUsage);
            return 0;
        } else if (arg == "--version") {
            std::fputs(cport::VersionLine("vtscreen").c_str(), stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vtscreen: unknown or incomplete argument '%s'\n%s\n", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TComTerminal terminal;
    terminal.BeginLoading();
    terminal.SetColumns(cols);
    terminal.SetRows(rows);
    terminal.SetEmulation(vt52 ? teVT52 : teVT100orANSI);
    terminal.SetFullVT100(full);
    if (wrap >= 0) terminal.SetWrapLines(wrap == 1);
    terminal.SetAppendLF(appendLF);
    terminal.Loaded();
    const bool tty = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    std::string sent;
    terminal.SetSendSink([&sent, tty](const std::string& text) {
        sent += text;
        for (size_t done = 0; tty && done < text.size();) {
            const ssize_t n = write(STDIN_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // the far side is gone; the answer is still in "sent"
            done += size_t(n);
        }
    });

    char block[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && tty && errno == EIO)) break; // end of input, or the pty's far side closed
        if (n < 0) {
            std::perror("vtscreen: read");
            return 1;
        }
        terminal.PortLink().OnLinkRxData(nullptr, block, int(n));
    }
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    const std::string json = TerminalScreenJson(terminal, sent) + "\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
