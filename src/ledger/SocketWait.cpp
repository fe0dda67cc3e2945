#include "ledger/SocketWait.h"

#include <cerrno>
#include <poll.h>

int WaitForSocket(int socket, bool forWrite, int ms) {
    pollfd p{socket, short(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) return -1;
    return n < 0 ? 1 : n; // any other error: libpq finds and reports it
}
