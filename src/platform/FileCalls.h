#pragma once
// The file calls mac.txt, the production record and the journals make, on descriptors, as
// each OS has them: positioned I/O, data made durable, an exclusive lock that other
// programs see, and what a file is (to know whether the name still holds it). Errors as errno.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace cport {

enum FileOpen : unsigned {
    kFileRead = 0,
    kFileReadWrite = 1u << 0,
    kFileWriteOnly = 1u << 1,
    kFileCreate = 1u << 2,
    kFileExclusive = 1u << 3, // with kFileCreate: fails when the name exists
    kFileAppend = 1u << 4,
};

// A descriptor ::close() ends, or -1 with errno. Never a controlling terminal, never blocking
// on a FIFO, never inherited by a child.
int OpenFile(const std::string& path, unsigned how, int mode = 0644);
ssize_t ReadAt(int fd, void* buf, std::size_t count, std::int64_t offset);
ssize_t WriteAt(int fd, const void* buf, std::size_t count, std::int64_t offset);
// The file's data on the disk (fdatasync; FlushFileBuffers on Windows).
int SyncFileData(int fd);
// A new name in `folder` made durable; Windows has no folder to sync.
void SyncFolder(const std::string& folder);
// The one exclusive hold on the file, without waiting: -1 with EWOULDBLOCK when another holds
// it. Released when the descriptor is closed.
int LockFile(int fd);
int TruncateFile(int fd, std::int64_t size);

struct TFileStatus {
    bool regular = false, folder = false, character = false; // character: a device such as a port
    std::int64_t size = 0;
    std::uint64_t volume = 0, index = 0; // the same pair: the same file
    std::int64_t modified = 0;           // seconds since the epoch
    std::uint64_t device = 0;            // the device a device file is (st_rdev); 0 for none
};
int StatusOf(int fd, TFileStatus& out);
int StatusOfPath(const std::string& path, TFileStatus& out);

// rename() and unlink() for names in UTF-8 (Windows's own calls take its code page).
int RenameFile(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);
// 0 when files can be made in `folder`, else -1 with errno.
int FolderWritable(const std::string& folder);

// The running program's own file, with '/' between folders; empty when it cannot be told.
std::string ProgramPath();

} // namespace cport
