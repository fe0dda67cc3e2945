// FileCalls.h on Windows: descriptors of the C library over handles of CreateFileW, shared
// for reading, writing and deleting as POSIX files are (so that a file moved away or replaced
// is noticed, not refused). Locks on Windows are mandatory for the bytes they cover: the
// lock is on one byte far past any end, which no read or write ever reaches.
#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/FileCalls.h"
#include "platform/Win32Text.h"

namespace cport {

namespace {

int Fail() {
    errno = ErrnoFromWin32(::GetLastError());
    return -1;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLockHigh = 0x7fffffff, kLockLow = 0xfffffffe;

std::int64_t UnixSeconds(const FILETIME& ft) {
    const std::int64_t ticks = (std::int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return ticks / 10000000 - 11644473600LL; // 100 ns since 1601
}

int Fill(HANDLE h, TFileStatus& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return Fail();
    out.folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out.regular = ::GetFileType(h) == FILE_TYPE_DISK && !out.folder;
    out.size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.modified = UnixSeconds(info.ftLastWriteTime);
    return 0;
}

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    ov.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    return ov;
}

} // namespace

int OpenFile(const std::string& path, unsigned how, int) {
    const DWORD access = how & kFileReadWrite   ? GENERIC_READ | GENERIC_WRITE
                         : how & kFileWriteOnly ? GENERIC_WRITE
                                                : GENERIC_READ;
    const DWORD disposition = !(how & kFileCreate)   ? OPEN_EXISTING
                              : how & kFileExclusive ? CREATE_NEW
                                                     : OPEN_ALWAYS;
    HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), access, kShareAll, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    int flags = _O_BINARY | _O_NOINHERIT;
    flags |= how & kFileReadWrite ? _O_RDWR : how & kFileWriteOnly ? _O_WRONLY : _O_RDONLY;
    if (how & kFileAppend) flags |= _O_APPEND;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        const int err = errno;
        ::CloseHandle(h);
        errno = err;
    }
    return fd;
}

ssize_t ReadAt(int fd, void* buf, std::size_t count, std::int64_t offset) {
    OVERLAPPED ov = At(offset);
    DWORD got = 0;
    if (!::ReadFile(HandleOf(fd), buf, DWORD(std::min<std::size_t>(count, 1u << 30)), &got, &ov))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : Fail();
    return ssize_t(got);
}

ssize_t WriteAt(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    OVERLAPPED ov = At(offset);
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd), buf, DWORD(std::min<std::size_t>(count, 1u << 30)), &put, &ov))
        return Fail();
    return ssize_t(put);
}

int SyncFileData(int fd) {
    return ::FlushFileBuffers(HandleOf(fd)) ? 0 : Fail();
}

void SyncFolder(const std::string&) {}

int LockFile(int fd) {
    OVERLAPPED ov{};
    ov.Offset = kLockLow;
    ov.OffsetHigh = kLockHigh;
    if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
        return 0;
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return Fail();
}

int TruncateFile(int fd, std::int64_t size) {
    LARGE_INTEGER to{};
    to.QuadPart = size;
    HANDLE h = HandleOf(fd);
    if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return Fail();
    return 0;
}

int StatusOf(int fd, TFileStatus& out) {
    const HANDLE h = HandleOf(fd);
    if (Fill(h, out) != 0) return -1;
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        errno = ENOENT; // deleted, gone with the last handle
        return -1;
    }
    return 0;
}

int StatusOfPath(const std::string& path, TFileStatus& out) {
    // No access asked: only what the file is, even while another holds it. A file deleted
    // while open keeps its name until the last handle goes; it counts as gone.
    HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // A port another program holds is there.
        if (path.rfind("\\\\.\\", 0) == 0 && (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)) {
            out = TFileStatus{};
            out.character = true;
            return 0;
        }
        if (err != ERROR_ACCESS_DENIED) return Fail();
        errno = ENOENT; // with no access asked, only a deletion pending refuses the open
        return -1;
    }
    if (::GetFileType(h) == FILE_TYPE_CHAR) {
        ::CloseHandle(h);
        out = TFileStatus{};
        out.character = true;
        return 0;
    }
    FILE_STANDARD_INFO standard{};
    int r = Fill(h, out);
    if (r == 0 && ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        errno = ENOENT;
        r = -1;
    }
    ::CloseHandle(h);
    return r;
}

int RenameFile(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return Fail();
}

int RemoveFile(const std::string& path) {
    return ::DeleteFileW(WideFromUtf8(path).c_str()) ? 0 : Fail();
}

int FolderWritable(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0; // a folder's read-only mark is no refusal on Windows; the ACL is found out at the write
}

std::string ProgramPath() {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    if (n == 0 || n >= std::size(buf)) return {};
    std::string path = Utf8FromWide(buf, n);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

} // namespace cport
