/*
 * Reads and replaces whole files through plain POSIX calls and hands back errno values instead of
 * throwing. A replacement is written under a temporary name, synced, closed and renamed, in that
 * order, so a reader of the real name meets either the old content or the new.
 */
#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cport {

namespace {

int WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    // write may take only part of the data, so each pass goes on from `done`; an interrupted call
    // is repeated.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

// "a.ini" gives ".", "/a.ini" gives "/", and "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int ReplaceFileAtomically(const std::string& path, const std::string& content) {
    static std::atomic<unsigned> counter{0};
    // The pid keeps processes apart and the counter keeps calls within one process apart. The name
    // stays in the target's folder because rename cannot cross file systems.
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = WriteAll(fd, content);
    // The data must be on disk before the rename, or a crash could leave the real name on an
    // incomplete file. Later steps do not overwrite the first error.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // The rename itself is durable only once the folder is synced.
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& content) {
    // Emptied first, so a failed open leaves no old text behind; a failed read leaves the part
    // read so far.
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[8192];
    int err = 0;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        content.append(buf, size_t(n));
    }
    ::close(fd);
    return err;
}

int MakeFolders(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    size_t slash = path.find_last_of('/');
    // Parents are made first: "a/b/c" goes down to "a" and creates on the way back. A leading
    // slash alone ends the descent.
    if (slash != std::string::npos && slash > 0) {
        int err = MakeFolders(path.substr(0, slash));
        if (err != 0) return err;
    }
    // EEXIST counts as done: another process may have made the folder since the stat, and for
    // "a/b/" the recursion has just made "a/b".
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

} // namespace cport
