// Mirrors a backing folder through a FUSE mount and makes chosen writes and flushes fail. The
// constructor makes both folders, mounts the filesystem and serves it on a thread. Each callback
// turns its path into one in the backing folder, or uses the descriptor that Open or Create left
// in fi->fh. FailWrite and FailFlush set counters in State, which Write and Fsync consult before
// they touch the file; the test's thread and the serving one share them under a mutex.
#define FUSE_USE_VERSION 31
#include "support/FaultFs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fuse.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

struct FaultFs::State {
    std::string backing;
    std::mutex mu;
    std::string writeName, flushName;
    int writeLeft = -1, flushLeft = -1; // calls of that file still to pass; < 0: no fault
    fuse* fs = nullptr;

    // Whether this call of `path` is to fail.
    bool Fails(const char* path, const std::string& name, int& left) {
        // name and left are references into State, so they are first read here, under the lock
        // that FailWrite and FailFlush take.
        std::lock_guard<std::mutex> lock(mu);
        if (left < 0 || name.empty() || std::strcmp(path + 1, name.c_str()) != 0) return false;
        // With left at 3, two calls pass (3 to 2, 2 to 1), the third brings it to 0 and fails, and
        // there it stays, so later calls fail as well.
        if (left > 0) --left;
        return left == 0;
    }
    // backing ends in '/' and path begins with one, which is skipped; the root "/" gives the
    // backing folder itself.
    std::string Real(const char* path) const { return backing + (path + 1); }
};

namespace {

// Usable only inside a callback: the context is libfuse's, and its private_data is the State given
// to fuse_new.
FaultFs::State& Me() {
    return *static_cast<FaultFs::State*>(fuse_get_context()->private_data);
}

// libfuse wants failures as negative errno values: -1 with ENOENT (2) becomes -2. No other call
// may come between the failing one and this, or errno could change.
int Err(int r) {
    return r < 0 ? -errno : r;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // Nothing cached in the kernel: every read and write reaches the files, every fault the program.
    cfg->direct_io = 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    // What init returns becomes the private_data of later callbacks, so anything else here would
    // break Me().
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    // The open descriptor still finds the file after a rename, when the old path would not.
    if (fi) return Err(::fstat(int(fi->fh), st));
    return Err(::lstat(Me().Real(path).c_str(), st));
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* dir = ::opendir(Me().Real(path).c_str());
    if (!dir) return -errno;
    // Offset 0 hands libfuse the whole listing in one pass, so the offset passed in needs no
    // handling.
    while (dirent* e = ::readdir(dir))
        fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    const int fd = ::open(Me().Real(path).c_str(), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = ::open(Me().Real(path).c_str(), fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return Err(int(::pread(int(fi->fh), buf, size, offset)));
}

int Write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    FaultFs::State& s = Me();
    // The fault comes before pwrite, so a failed write leaves the backing file as it was.
    if (s.Fails(path, s.writeName, s.writeLeft)) return -EIO;
    return Err(int(::pwrite(int(fi->fh), buf, size, offset)));
}

int Fsync(const char* path, int datasync, fuse_file_info* fi) {
    FaultFs::State& s = Me();
    if (s.Fails(path, s.flushName, s.flushLeft)) return -EIO;
    return Err(datasync ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}

// Called once per open, after the last use of it is gone, so each fh is closed once.
int Release(const char*, fuse_file_info* fi) {
    ::close(int(fi->fh));
    return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    return Err(fi ? ::ftruncate(int(fi->fh), size) : ::truncate(Me().Real(path).c_str(), size));
}

int Unlink(const char* path) {
    return Err(::unlink(Me().Real(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int) {
    return Err(::rename(Me().Real(from).c_str(), Me().Real(to).c_str()));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    return Err(::chmod(Me().Real(path).c_str(), mode));
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info*) {
    return Err(::utimensat(AT_FDCWD, Me().Real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

std::string MakeFolder(const char* pattern) {
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    // mkdtemp writes the name it chose over the X's in path itself.
    if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return path + "/";
}

} // namespace

std::string FaultFs::CannotMount() {
    if (::geteuid() != 0) return "mounting a FUSE filesystem that fails on demand needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable here";
    return "";
}

FaultFs::FaultFs() : state_(std::make_unique<State>()) {
    backing_ = MakeFolder("faultfs-files-XXXXXX");
    mount_ = MakeFolder("faultfs-mount-XXXXXX");
    state_->backing = backing_;
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.init = Init;
        o.getattr = GetAttr;
        o.readdir = ReadDir;
        o.open = Open;
        o.create = Create;
        o.read = Read;
        o.write = Write;
        o.fsync = Fsync;
        o.release = Release;
        o.truncate = Truncate;
        o.unlink = Unlink;
        o.rename = Rename;
        o.chmod = Chmod;
        o.utimens = Utimens;
        return o;
    }();
    char name[] = "faultfs";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    // libfuse keeps the bare pointer to the State, so state_ must outlive the filesystem.
    state_->fs = fuse_new(&args, &ops, sizeof ops, state_.get());
    fuse_opt_free_args(&args);
    if (!state_->fs || fuse_mount(state_->fs, mount_.c_str()) != 0) {
        // A constructor that throws gets no destructor call, so the handle and both folders are
        // cleared away here.
        if (state_->fs) fuse_destroy(state_->fs);
        std::filesystem::remove_all(mount_);
        std::filesystem::remove_all(backing_);
        throw std::runtime_error("cannot mount a FUSE filesystem at " + mount_);
    }
    loop_ = std::thread([fs = state_->fs] { fuse_loop(fs); });
}

FaultFs::~FaultFs() {
    // The loop must have ended before fuse_destroy frees what it runs on, and the mount must be
    // gone before its folder can be removed.
    fuse_exit(state_->fs);
    fuse_unmount(state_->fs); // ends the loop's wait on /dev/fuse
    loop_.join();
    fuse_destroy(state_->fs);
    std::error_code ignored;
    std::filesystem::remove_all(mount_, ignored);
    std::filesystem::remove_all(backing_, ignored);
}

void FaultFs::FailWrite(const std::string& name, int nth) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->writeName = name;
    // 0 or less becomes -1, which Fails takes as no fault; a stored 0 would fail every call from
    // the first on.
    state_->writeLeft = nth > 0 ? nth : -1;
}

void FaultFs::FailFlush(const std::string& name, int nth) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->flushName = name;
    state_->flushLeft = nth > 0 ? nth : -1;
}
