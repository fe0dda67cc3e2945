/*
 * Replaces and reads files and makes folders through the wide-character Win32 calls, returning 0
 * or an errno value instead of a Win32 code. A replacement is written in full to a temporary file
 * beside the target, flushed and closed, and only then renamed over it, so a failure before the
 * rename leaves the old target as it was.
 */
#include <windows.h>

#include <atomic>
#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/Win32Text.h"

namespace cport {

namespace {

int LastErrno() {
    return ErrnoFromWin32(::GetLastError());
}

int WriteAll(HANDLE file, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 GiB; 2.5
        // GiB needs at least three calls.
        DWORD chunk = DWORD(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr)) return LastErrno();
        done += written;
    }
    return 0;
}

} // namespace

// FlushFileBuffers makes the data durable and MOVEFILE_WRITE_THROUGH the rename: Windows
// has no folder to sync.
int ReplaceFileAtomically(const std::string& path, const std::string& content) {
    static std::atomic<unsigned> counter{0};
    const std::wstring target = WideFromUtf8(path);
    // The process id and the counter keep concurrent writers of one target apart; CREATE_NEW fails
    // rather than reuse a leftover file of the same name.
    const std::wstring temp =
        target + L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++);
    HANDLE file =
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrno();
    int err = WriteAll(file, content);
    if (err == 0 && !::FlushFileBuffers(file)) err = LastErrno();
    // Closed even after a failed write: the handle shares nothing, so while open it would block
    // the rename and the delete. The first error is the one kept.
    if (!::CloseHandle(file) && err == 0) err = LastErrno();
    if (err == 0 &&
        !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = LastErrno();
    if (err != 0) ::DeleteFileW(temp.c_str());
    return err;
}

int ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrno();
    char buf[8192];
    int err = 0;
    while (true) {
        DWORD n = 0;
        if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) {
            err = LastErrno();
            break;
        }
        if (n == 0) break;
        content.append(buf, n);
    }
    ::CloseHandle(file);
    return err;
}

int MakeFolders(const std::string& path) {
    if (path.empty()) return 0;
    const std::wstring wide = WideFromUtf8(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    std::size_t slash = path.find_last_of("/\\");
    // "C:" and "\\server\share" are there or not; only folders below them are made.
    if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':' && path[slash - 1] != '\\') {
        // Parents come first: for "a/b/c" the calls go down to "a", then make "a", "a/b" and
        // "a/b/c" on the way back.
        int err = MakeFolders(path.substr(0, slash));
        if (err != 0) return err;
    }
    // Another process may have made the folder since its attributes were read; that counts as
    // success.
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return LastErrno();
    return 0;
}

} // namespace cport
