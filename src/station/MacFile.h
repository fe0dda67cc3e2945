#pragma once
// mac.txt: configuration data for a device whose first twelve bytes are its MAC address
// as upper-case hexadecimal digits. The file is held open and locked (flock) from Open
// to Close. The only bytes ever written are address digits 7 to 12, all six in one write.
//
// No address may be issued twice, even if the program dies at any moment, so the next
// address is put on disk and flushed (Reserve) before the current one starts to go out;
// an address reserved but never sent is then skipped after a crash.
//
// The block's last address (lower half FFFFFF, or the end of its IEEE block or of a narrower
// setting: SetLast) has no next one to put on disk: mac.txt keeps it, and what marks it as
// gone is its line in the production record (the caller's part). Within one opening, once
// it is consumed the file is exhausted; an address past the last is never handed out.
//
// A lock keeps other stations out, but not an editor or a copy: before its digits are
// written, the file is compared with what is held (the bytes on disk, and which file the
// path names), and a file changed behind its back is never written into.
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "station/AddressSource.h"

// A problem with mac.txt or its record, its message naming the file and what is wrong.
class EMacFile : public EAddressSource {
public:
    using EAddressSource::EAddressSource;
};

// mac.txt is not there. Hint() says where it is looked for and how to put one there; the
// message stays the designed one.
class EMacFileMissing : public EMacFile {
public:
    EMacFileMissing(const std::string& message, std::string hint)
        : EMacFile(message), hint_(std::move(hint)) {}
    const std::string& Hint() const { return hint_; }

private:
    std::string hint_;
};

// mac.txt was changed by another program while it was held; nothing was written into it.
class EMacFileChanged : public EMacFile {
public:
    using EMacFile::EMacFile;
};

// The file calls that put an address (or a record line) on disk; tests replace them to
// inject failures. `fsync` flushes the data and the size, which is all that a reader after
// a crash relies on (the system one is fdatasync: no timestamp goes through the journal).
struct TMacFileIo {
    std::function<ssize_t(int fd, const void* buf, size_t count, off_t offset)> pwrite;
    std::function<int(int fd)> fsync;
    static TMacFileIo System();
};

// The address twelve digits after `address`, counting in the lower six only; none when the
// lower half is FFFFFF (no address after the last).
std::optional<std::string> NextAddress(const std::string& address);

// "00:11:22:AA:BB:CC" for the digits "001122AABBCC".
std::string AddressText(const std::string& address);

class TMacFile {
public:
    static constexpr size_t kAddressLength = 12;
    static constexpr size_t kMaxSize = 16 * 1024 * 1024;
    static constexpr const char* kFileName = "mac.txt";

    explicit TMacFile(TMacFileIo io = TMacFileIo::System());
    ~TMacFile();
    TMacFile(const TMacFile&) = delete;
    TMacFile& operator=(const TMacFile&) = delete;

    // Opens, locks, reads and checks folder/name. On failure raises EMacFile and stays closed.
    void Open(const std::string& folder, const std::string& name = kFileName);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // The working copy, sent whole to a device; its first twelve bytes are the current address.
    const std::string& Contents() const { return contents_; }
    std::string Address() const { return contents_.substr(0, kAddressLength); }
    // The last address that may be handed out: by default lower half FFFFFF of the address
    // at Open; the caller narrows it to the address's block (same upper half). Open resets it.
    void SetLast(const std::string& last) { last_ = last; }
    const std::string& Last() const { return last_; }
    // The address after `address` within the block; none at or past its last.
    std::optional<std::string> Next(const std::string& address) const;
    // The addresses one board takes from the current one on, consecutive (1 by default); kept
    // over Open and Close. A reservation covers them all and moves the file past them.
    void SetBoard(int addresses) { board_ = addresses < 1 ? 1 : addresses; }
    int Board() const { return board_; }
    // The board's addresses from `first` on, as many as the block still has of them.
    std::vector<std::string> BoardFrom(const std::string& first) const;
    // The current board's addresses all lie in the block.
    bool Fits() const { return IsOpen() && BoardFrom(Address()).size() == size_t(board_); }
    // The current board ends with the block's last address (or past it).
    bool IsLast() const { return IsOpen() && !After(); }
    // The block's last address was consumed, or mac.txt holds one past it: nothing more may
    // go out from this file.
    bool Exhausted() const { return IsOpen() && (usedUp_ || Address() > last_); }

    // How the file differs from what is held (its bytes, or the path now names another file
    // or none); none when it is as held. A read that fails counts as a change.
    std::optional<std::string> Changed() const;
    // Raises EMacFileChanged, naming the file and the change, when Changed() has one.
    void CheckUnchanged() const;

    // Puts the address after the current one (after the current board) on disk, flushed,
    // unless that is done already (for the last address nothing is written); a board the
    // block cannot hold whole is refused, nothing written. Raises EMacFileChanged when the file was
    // changed behind its back (nothing written), EMacFile when the digits cannot be made
    // durable; the current address must not go out then.
    void Reserve();
    bool Reserved() const { return reserved_; }
    // The current address has gone out, or may have: the reserved one becomes current.
    void Consume();
    // Nothing of the current address went out: the digits on disk become its own again.
    // Raises EMacFile when that cannot be made durable, or the file was changed meanwhile;
    // the address is then consumed, since the disk may hold anything from it to the
    // reserved one.
    void GiveBack();

    // For reservations made durable off the station's thread (SharedMacSource.h): Advance
    // moves the current address on in memory alone (the checks of Reserve, nothing written);
    // StoreAhead then puts the current address's digits on disk, unflushed, when the disk is
    // behind (false: it is not). The caller flushes Fd() before anything of an advanced
    // address goes out. Both raise as Reserve does. `justChecked`: Changed() found the file as
    // held a moment ago, with nothing written since; the disk is not read again.
    void Advance(bool justChecked = false);
    bool StoreAhead();
    int Fd() const { return fd_; }

private:
    void WriteLowerHalf(const std::string& address);
    // The address after the current board within the block; none when it ends at the last.
    std::optional<std::string> After() const;
    void WriteDigits(const std::string& address); // the six lower digits in one write, unflushed

    TMacFileIo io_;
    int fd_ = -1;
    std::string path_;
    std::string contents_;
    std::string last_;
    bool reserved_ = false;
    bool usedUp_ = false;
    bool lowerUnknown_ = false; // a write of the digits failed: the disk may hold any of them
    int board_ = 1;
    std::string disk_; // after Advance: the address the disk was last given; empty: as held
};

// The folder of the running program, with a trailing separator.
std::string ProgramFolder();
// Makes ProgramFolder() answer `folder` instead (tests run the window against their own files).
void OverrideProgramFolder(const std::string& folder);
