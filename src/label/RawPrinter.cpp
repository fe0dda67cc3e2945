/*
 * Sends a block of bytes to a printer over TCP or through a device file. Both entry points fix a
 * deadline first, open a non-blocking descriptor and hand it to WriteAll, which writes what the
 * descriptor takes and waits in WaitFor when it takes nothing. The waits share that one deadline,
 * so a slow connect leaves less time for the data. Failures come out as ELabel with the printer
 * named in front.
 */
#include "label/RawPrinter.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "label/ELabel.h"
#include "label/PrinterAddress.h"
#include "platform/UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cut off at zero, because poll takes a negative timeout as a wait without end.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for `events` or the deadline passes; false on the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, Remaining(deadline));
        // A signal cut the wait short; the next round works out the time left from the deadline
        // again, so interruptions do not lengthen the wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw ELabel(std::string("poll: ") + std::strerror(errno));
        // A positive result also covers an error or hang-up on fd, so the caller must learn the
        // outcome from its next call.
        return r > 0;
    }
}

void WriteAll(int fd, const std::string& bytes, Clock::time_point deadline, const std::string& who,
              int timeoutMs) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the printer into an EPIPE error instead of a
        // signal that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A device file or FIFO is not a socket: send refuses it with ENOTSOCK and has moved
        // nothing, so write can offer the same bytes.
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += size_t(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) throw ELabel(who + ": " + std::strerror(errno));
        } else if (n > 0) {
            done += size_t(n);
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw ELabel(who + ": " + std::strerror(errno));
        }
        // Reached when this round moved no bytes, as with EAGAIN or EINTR; after the wait the same
        // remainder is offered again.
        if (!WaitFor(fd, POLLOUT, deadline))
            throw ELabel(who + " took no data for " + std::to_string(timeoutMs) + " ms (" +
                         std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes sent)");
    }
}

} // namespace

void SendToPrinterHost(const std::string& hostPort, const std::string& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto [host, port] = SplitPrinterAddress(hostPort);
    const std::string who = "the printer at " + hostPort;
    // A name is looked up with the system's resolver, which has its own limits; an address
    // (the usual way to name a line's printer) needs no lookup.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) throw ELabel(who + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        cport::UniqueFd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.Get() < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                why = std::strerror(errno);
                continue;
            }
            // The connect goes on in the background. Running out of time here ends the whole send,
            // since the other addresses would share the same spent deadline.
            if (!WaitFor(fd.Get(), POLLOUT, deadline))
                throw ELabel(who + " did not answer within " + std::to_string(timeoutMs) + " ms");
            // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                why = std::strerror(err);
                continue;
            }
        }
        // Once connected, a failure throws instead of moving on to the next address, so a partly
        // sent label is not started again there.
        WriteAll(fd.Get(), bytes, deadline, who, timeoutMs);
        ::shutdown(fd.Get(), SHUT_WR);
        return;
    }
    throw ELabel(who + ": " + why);
}

void SendToPrinterFile(const std::string& path, const std::string& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string who = "the printer " + path;
    // Non-blocking, so that a FIFO without a reader or a device that does not come ready
    // cannot hold the open either.
    cport::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_APPEND));
    // ENXIO is what a non-blocking open for writing gives on a FIFO that has no reader.
    if (fd.Get() < 0)
        throw ELabel(who + ": " +
                     (errno == ENXIO ? std::string("nobody is reading it") : std::strerror(errno)));
    WriteAll(fd.Get(), bytes, deadline, who, timeoutMs);
}
