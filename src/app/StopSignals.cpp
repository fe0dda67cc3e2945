/*
 * Turns termination signals into ordinary calls on the Qt thread. The handler writes one byte to a
 * pipe, the notifier wakes the event loop, and Read hands each number to the callback. The write
 * end and the earlier handlers are file-level because a signal handler receives no object pointer.
 */
#include "app/StopSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

volatile sig_atomic_t gWriteEnd = -1;
struct sigaction gPrevious[NSIG];

void OnSignal(int signal) {
    // write() can change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a stop: this one may be dropped.
    [[maybe_unused]] ssize_t n = ::write(gWriteEnd, &number, 1);
    errno = saved;
}

} // namespace

const std::vector<int>& TStopSignals::Handled() {
    static const std::vector<int> handled{SIGTERM, SIGINT, SIGHUP};
    return handled;
}

TStopSignals::TStopSignals(std::function<void(int)> stop, QObject* parent)
    : QObject(parent), stop_(std::move(stop)) {
    // Non-blocking ends keep the handler from stalling on a full pipe and let Read stop once it is
    // empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    // Set before the handlers are installed: a signal may arrive at once.
    gWriteEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the UI thread's blocking calls carry on; the loop sees the pipe
    for (int signal : Handled())
        ::sigaction(signal, &action, &gPrevious[signal]);
}

// The old handlers return first, so no signal writes to a closed descriptor.
TStopSignals::~TStopSignals() {
    for (int signal : Handled())
        ::sigaction(signal, &gPrevious[signal], nullptr);
    gWriteEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TStopSignals::Read() {
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(pipe_[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            stop_(numbers[i]);
}
