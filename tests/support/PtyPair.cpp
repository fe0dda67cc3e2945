/*
 * Opens a pseudo-terminal and moves bytes through its master end, while the code under test opens
 * the device path. Send and Receive loop because one write or read may handle only part of the
 * data. After CloseMaster the descriptor is -1, which poll ignores, so Discard returns 0.
 */
#include "support/PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace cport::test {

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("pty: no slave name");
    path_ = name;
    termios t{};
    tcgetattr(master_, &t);
    // Raw mode turns off echo and newline translation, which would otherwise send bytes back or
    // change them.
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    CloseMaster();
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

size_t PtyPair::Discard() {
    size_t total = 0;
    char buf[65536];
    pollfd p{master_, POLLIN, 0};
    // A zero timeout makes poll report only what is there now, so the read does not block.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += size_t(n);
    }
    return total;
}

void PtyPair::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Continues after a partial write: if 4 of 10 bytes were taken, the next call offers the 6
        // from offset 4.
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        done += size_t(n);
    }
}

std::string PtyPair::Receive(size_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::string got;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is cut to whole milliseconds, so a timeout of zero returns an empty string
        // even if bytes are waiting.
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        // Never takes more than was asked for; the rest stays for the next call. A count of 300
        // needs at least two reads, of at most 256 and then 44 bytes.
        ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

} // namespace cport::test
