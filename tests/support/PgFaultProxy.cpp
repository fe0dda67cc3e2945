/*
 * Relays PostgreSQL connections between a Unix socket in a temporary folder and the server's own
 * socket, and disturbs them on request. One thread, in Run, owns the links and polls them; the
 * public methods only change mode_ or armed_, and an eventfd wakes the poll when the mode changes.
 * LoseAnswerTo lets a matching statement reach the server, swallows the answer, then closes that
 * link and turns to Refuse.
 */
#include "support/PgFaultProxy.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>

namespace {

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path must also hold the terminating null, so a path of exactly its size is refused too.
    // This check is what makes the strcpy fit.
    if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::strcpy(a.sun_path, path.c_str());
    return a;
}

// A socket may take only part of the data, so the rest is offered again. False means that the
// connection can no longer be written to.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// One station's connection and the relay's own to the server.
struct Link {
    int client = -1, server = -1;
    bool losing = false; // the answer now coming is dropped
    std::string answer;  // what arrived of it, cut into the protocol's messages
    void Close() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
        client = server = -1;
    }
    // Whether the dropped answer is complete: it ends with ReadyForQuery ('Z').
    bool AnswerDone() {
        // A message is a type byte and a big-endian length that counts itself but not the type, so
        // it takes 1 + len bytes. ReadyForQuery has length 5 and takes 6. Stepping by whole
        // messages keeps a 'Z' inside row data from being mistaken for the end.
        size_t at = 0;
        while (answer.size() - at >= 5) {
            uint32_t len = 0;
            std::memcpy(&len, answer.data() + at + 1, 4);
            len = ntohl(len);
            // The message is still incomplete; the next call scans again from the start, with more
            // bytes.
            if (answer.size() - at < 1 + size_t(len)) break;
            if (answer[at] == 'Z') return true;
            at += 1 + len;
        }
        return false;
    }
};

} // namespace

// serverFolder must not be empty, as its last character is read.
PgFaultProxy::PgFaultProxy(const std::string& serverFolder, int port)
    : server_((serverFolder.back() == '/' ? serverFolder : serverFolder + "/") + ".s.PGSQL." +
              std::to_string(port)),
      port_(port) {
    char pattern[] = "/tmp/pgproxy-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // libpq takes a host that begins with a slash as a folder and looks there for this file name,
    // which is why ConnInfo gives folder_ as the host.
    sockaddr_un a = Address(folder_ + "/.s.PGSQL." + std::to_string(port_));
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0)
        throw std::runtime_error("the proxy cannot listen in " + folder_);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because Run uses listen_ and wake_ from its first round.
    thread_ = std::thread([this] { Run(); });
}

PgFaultProxy::~PgFaultProxy() {
    // stop_ is set before the wake-up, or the thread could wake, find it false and sleep again.
    // The descriptors are closed only after the join, since the thread polls them until then.
    stop_ = true;
    Wake();
    thread_.join();
    ::close(listen_);
    ::close(wake_);
    ::unlink((folder_ + "/.s.PGSQL." + std::to_string(port_)).c_str());
    ::rmdir(folder_.c_str());
}

std::string PgFaultProxy::ConnInfo(const std::string& database, const std::string& user) const {
    return "host=" + folder_ + " port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
}

void PgFaultProxy::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void PgFaultProxy::Pass() {
    mode_ = TMode::Pass;
    Wake();
}
void PgFaultProxy::Stall() {
    mode_ = TMode::Stall;
    Wake();
}
void PgFaultProxy::Refuse() {
    mode_ = TMode::Refuse;
    Wake();
}
// Needs no Wake: armed_ matters only when client data arrives, and that ends the poll by itself.
// An empty string disarms.
void PgFaultProxy::LoseAnswerTo(const std::string& sql) {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = sql;
}

void PgFaultProxy::Run() {
    std::vector<Link> links;
    while (!stop_) {
        // One copy serves the round, so the list built for poll and the code that walks it agree
        // even if the mode changes meanwhile.
        const TMode mode = mode_;
        if (mode == TMode::Refuse)
            for (Link& l : links)
                l.Close();
        // Links leave the vector only here, before fds is built; those closed further down keep
        // their place, so the indexes still match.
        std::erase_if(links, [](const Link& l) { return l.client < 0; });
        std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
        // While stalled, links are not polled and their bytes wait in the sockets until Pass.
        // Polling them without reading would make poll return at once, over and over.
        if (mode != TMode::Stall)
            for (const Link& l : links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) continue;
        if (fds[0].revents) {
            uint64_t n;
            [[maybe_unused]] ssize_t r = ::read(wake_, &n, sizeof n);
        }
        if (fds[1].revents & POLLIN) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // Reads mode_ afresh, as it may have changed while poll slept.
            if (c >= 0 && mode_ == TMode::Refuse) {
                ::close(c);
            } else if (c >= 0) {
                int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un a = Address(server_);
                if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(s);
                    ::close(c);
                } else {
                    links.push_back({c, s, false, {}});
                }
            }
        }
        if (mode == TMode::Stall) continue;
        // Two entries per link follow wake_ and listen_: fds[4] and fds[5] belong to links[1]. A
        // link accepted in this round has no entry yet and is served from the next.
        for (size_t i = 2; i + 1 < fds.size(); i += 2) {
            Link& l = links[(i - 2) / 2];
            char buf[65536];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(l.client, buf, sizeof buf);
                if (n <= 0) {
                    l.Close();
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(lock_);
                    // Clearing armed_ on a match limits the loss to one request, which is still
                    // passed on to the server below.
                    if (!armed_.empty() && std::string(buf, size_t(n)).find(armed_) != std::string::npos) {
                        armed_.clear();
                        l.losing = true;
                    }
                }
                if (!WriteAll(l.server, buf, size_t(n))) l.Close();
            }
            // The client's half above may just have closed this link, and its descriptors with it.
            if (l.client >= 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(l.server, buf, sizeof buf);
                if (n <= 0) {
                    l.Close();
                    continue;
                }
                // The answer is gathered instead of forwarded. Once it is whole, the change to
                // Refuse also closes the other links at the head of the next round.
                if (l.losing) {
                    l.answer.append(buf, size_t(n));
                    if (l.AnswerDone()) {
                        // Committed and answered: the answer never arrives, and the network is gone.
                        mode_ = TMode::Refuse;
                        ++lost_;
                        l.Close();
                    }
                } else if (!WriteAll(l.client, buf, size_t(n))) {
                    l.Close();
                }
            }
        }
    }
    for (Link& l : links)
        l.Close();
}
