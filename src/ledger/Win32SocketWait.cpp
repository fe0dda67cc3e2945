// SocketWait.h on Windows: libpq's socket is a Winsock SOCKET, polled with WSAPoll.
#include <winsock2.h>

#include "ledger/SocketWait.h"

int WaitForSocket(int socket, bool forWrite, int ms) {
    WSAPOLLFD p{};
    p.fd = SOCKET(socket);
    p.events = forWrite ? POLLWRNORM : POLLRDNORM;
    const int n = ::WSAPoll(&p, 1, ms);
    return n == SOCKET_ERROR ? 1 : n;
}
