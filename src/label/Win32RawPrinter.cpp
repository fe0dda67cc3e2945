// RawPrinter.h on Windows: Winsock for a printer's port, overlapped writes for a device
// or a shared printer's file ("\\server\printer", "\\.\COM3"), each bounded by the deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <memory>

#include "label/ELabel.h"
#include "label/PrinterAddress.h"
#include "label/RawPrinter.h"
#include "platform/Win32Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Never below zero: the result also goes to WaitForSingleObject as a DWORD, where a negative
// number would turn into a huge wait.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The system's text for an error code as UTF-8, or "error N" when it has none. Winsock codes work
// here too, because the system message table includes them.
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? cport::Utf8FromWide(text, n) : "error " + std::to_string(error);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which has to be given
    // back with LocalFree.
    if (text) ::LocalFree(text);
    // System messages end in a full stop and a line break; both are cut so that the text fits into
    // a longer message.
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Winsock must be started before any other socket call in the process. The static runs the start
// once, even with several threads arriving together, and keeps the result, so a failed start
// throws on each later call as well.
void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw ELabel("Winsock could not be started");
}

// Closes the socket on each way out of a connection attempt: continue, return or exception. It
// must not be copied, as both copies would close the same handle.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

// Waits until the socket can be written (or failed, for a connect); false on the deadline.
bool WaitWritable(SOCKET s, Clock::time_point deadline, bool* failed = nullptr) {
    fd_set writable, broken;
    FD_ZERO(&writable);
    FD_ZERO(&broken);
    FD_SET(s, &writable);
    // Windows reports a failed non-blocking connect in the exception set, not in the writable set,
    // so both are watched.
    FD_SET(s, &broken);
    const int left = Remaining(deadline);
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{left / 1000, (left % 1000) * 1000};
    // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
    const int r = ::select(0, nullptr, &writable, &broken, &tv);
    if (r == SOCKET_ERROR) throw ELabel("select: " + SystemText(DWORD(::WSAGetLastError())));
    // select leaves in the sets only the sockets that are ready, so s still being in `broken`
    // means the connect failed.
    if (failed) *failed = FD_ISSET(s, &broken);
    return r > 0;
}

std::string NoDataText(const std::string& who, int timeoutMs, std::size_t done, std::size_t size) {
    return who + " took no data for " + std::to_string(timeoutMs) + " ms (" + std::to_string(done) + " of " +
           std::to_string(size) + " bytes sent)";
}

} // namespace

// Tries the addresses found in turn until one connects, then sends everything there. A refused
// address only records its reason in `why`; a timeout or an error while sending ends the call with
// ELabel.
void SendToPrinterHost(const std::string& hostPort, const std::string& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto [host, port] = SplitPrinterAddress(hostPort);
    const std::string who = "the printer at " + hostPort;
    StartWinsock();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // On Windows getaddrinfo returns a Winsock error code, so SystemText can word it.
    if (rc != 0) throw ELabel(who + ": " + SystemText(DWORD(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket sock;
        sock.s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (sock.s == INVALID_SOCKET) {
            why = SystemText(DWORD(::WSAGetLastError()));
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(sock.s, FIONBIO, &nonBlocking);
        if (::connect(sock.s, a->ai_addr, int(a->ai_addrlen)) != 0) {
            const int err = ::WSAGetLastError();
            // WSAEWOULDBLOCK is the normal answer of a non-blocking connect that is still under
            // way; other errors rule this address out.
            if (err != WSAEWOULDBLOCK) {
                why = SystemText(DWORD(err));
                continue;
            }
            bool failed = false;
            if (!WaitWritable(sock.s, deadline, &failed))
                throw ELabel(who + " did not answer within " + std::to_string(timeoutMs) + " ms");
            // The wait also returns true for a failed connect, so this flag has to be looked at
            // before anything is sent.
            if (failed) {
                int soError = 0;
                int len = sizeof soError;
                ::getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                // When the socket holds no error code, the failure is reported as a refused
                // connection, so that the message still gives a reason.
                why = SystemText(DWORD(soError ? soError : WSAECONNREFUSED));
                continue;
            }
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send takes its length as an int; pieces of at most 1 MiB keep the conversion in
            // range. A label of 1.5 MiB takes at least two rounds.
            const int chunk = int(std::min<std::size_t>(bytes.size() - done, 1 << 20));
            const int n = ::send(sock.s, bytes.data() + done, chunk, 0);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            const int err = ::WSAGetLastError();
            if (err != WSAEWOULDBLOCK) throw ELabel(who + ": " + SystemText(DWORD(err)));
            // The send buffer is full. After the wait the loop offers the rest again, starting at
            // `done`.
            if (!WaitWritable(sock.s, deadline)) throw ELabel(NoDataText(who, timeoutMs, done, bytes.size()));
        }
        ::shutdown(sock.s, SD_SEND);
        return;
    }
    throw ELabel(who + ": " + why);
}

void SendToPrinterFile(const std::string& path, const std::string& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string who = "the printer " + path;
    // Overlapped, so that a write can be left pending and waited for with a time limit; a plain
    // WriteFile would block until the device took the data.
    HANDLE file =
        ::CreateFileW(cport::WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw ELabel(who + ": " + SystemText(::GetLastError()));
    std::unique_ptr<void, decltype(&::CloseHandle)> owner(file, ::CloseHandle);
    OVERLAPPED o{};
    o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!o.hEvent) throw ELabel(who + ": " + SystemText(::GetLastError()));
    // Declared after `owner`, so the event is closed before the file.
    std::unique_ptr<void, decltype(&::CloseHandle)> event(o.hEvent, ::CloseHandle);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A file opened for appending is written at its end.
        o.Offset = 0xFFFFFFFF;
        o.OffsetHigh = 0xFFFFFFFF;
        ::ResetEvent(o.hEvent);
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        // A false return with ERROR_IO_PENDING is no failure: the write goes on and signals the
        // event when it ends. A write that finishes at once skips the wait and has set n already.
        if (!::WriteFile(file, bytes.data() + done, chunk, &n, &o)) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_IO_PENDING) throw ELabel(who + ": " + SystemText(err));
            if (::WaitForSingleObject(o.hEvent, DWORD(Remaining(deadline))) != WAIT_OBJECT_0) {
                ::CancelIoEx(file, &o);
                ::GetOverlappedResult(file, &o, &n, TRUE);
                // The cancelled write was waited for above because the system may use `o` and the
                // bytes until it has ended, and both may be gone once this throws. n adds what
                // still went out before the cancel to the count.
                throw ELabel(NoDataText(who, timeoutMs, done + n, bytes.size()));
            }
            // The event only says that the write has ended; this call tells whether it succeeded
            // and how many bytes it took.
            if (!::GetOverlappedResult(file, &o, &n, FALSE))
                throw ELabel(who + ": " + SystemText(::GetLastError()));
        }
        done += n;
        // A write that succeeds with zero bytes is tried again, and the deadline keeps that from
        // going on without end.
        if (n == 0 && Remaining(deadline) == 0) throw ELabel(NoDataText(who, timeoutMs, done, bytes.size()));
    }
}
