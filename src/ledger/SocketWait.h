#pragma once
// Waiting for libpq's socket, as each OS polls one.

// Waits at most `ms` for `socket` (PQsocket's) to be readable or writable: 1 when it is (or
// has an error for libpq to report), 0 when the time ran out, -1 when interrupted (EINTR).
int WaitForSocket(int socket, bool forWrite, int ms);
