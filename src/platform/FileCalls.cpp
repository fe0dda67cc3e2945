/*
 * Thin wrappers over the POSIX file calls, so that callers work with descriptors and one status
 * structure instead of system headers. OpenFile turns the kFile flags into open() flags, and the
 * descriptor it gives goes to the calls for reading, writing, syncing, locking and status.
 * Failures leave errno as the system call set it.
 */
#include "platform/FileCalls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RetryOnEintr.h"

namespace cport {

namespace {

void Fill(const struct stat& st, TFileStatus& out) {
    out.regular = S_ISREG(st.st_mode);
    out.folder = S_ISDIR(st.st_mode);
    out.character = S_ISCHR(st.st_mode);
    out.size = std::int64_t(st.st_size);
    out.volume = std::uint64_t(st.st_dev);
    out.index = std::uint64_t(st.st_ino);
    out.modified = std::int64_t(st.st_mtim.tv_sec);
    out.device = std::uint64_t(st.st_rdev);
}

} // namespace

int OpenFile(const std::string& path, unsigned how, int mode) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // kFileReadWrite wins when kFileWriteOnly is set too; with neither, the file is opened for
    // reading.
    flags |= how & kFileReadWrite ? O_RDWR : how & kFileWriteOnly ? O_WRONLY : O_RDONLY;
    if (how & kFileCreate) flags |= O_CREAT;
    if (how & kFileExclusive) flags |= O_EXCL;
    if (how & kFileAppend) flags |= O_APPEND;
    return RetryOnEintr([&] { return ::open(path.c_str(), flags, mode); });
}

// The descriptor's own position is neither used nor moved; fewer than `count` bytes may come back.
ssize_t ReadAt(int fd, void* buf, std::size_t count, std::int64_t offset) {
    return ::pread(fd, buf, count, off_t(offset));
}

// On Linux a descriptor opened with kFileAppend writes at the end, whatever `offset` says.
ssize_t WriteAt(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    return ::pwrite(fd, buf, count, off_t(offset));
}

int SyncFileData(int fd) {
    return ::fdatasync(fd);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The lock belongs to this opening of the file: a second OpenFile of it, even in this program, is
// refused too.
int LockFile(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

int TruncateFile(int fd, std::int64_t size) {
    return ::ftruncate(fd, off_t(size));
}

int StatusOf(int fd, TFileStatus& out) {
    struct stat st {};
    // On failure `out` keeps what it held.
    if (::fstat(fd, &st) != 0) return -1;
    Fill(st, out);
    return 0;
}

int StatusOfPath(const std::string& path, TFileStatus& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    Fill(st, out);
    return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str());
}

int FolderWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK);
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    // readlink() writes no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

} // namespace cport
