/*
 * Keeps the current MAC address in the first 12 bytes of a locked file whose whole contents are
 * the data for a device. Open validates the file and loads it into `contents_`. Reserve puts the
 * address after the current board on disk before anything goes out; Consume then moves memory on
 * to it, or GiveBack restores the current one on disk. Advance moves memory alone, with `disk_`
 * holding the digits left in the file until a later write. Every write is preceded by
 * CheckUnchanged, which compares the file with what these states predict.
 */
#include "station/MacFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/OpenRefusal.h"
#include "platform/FileCalls.h"
#include "platform/RetryOnEintr.h"
#include "platform/UniqueFd.h"

namespace {

constexpr size_t kLowerHalf = 6; // bytes 7 to 12 are counted; bytes 1 to 6 never change

// Lower case is refused because NextAddress and the string comparisons with `last_` work only on
// upper-case digits.
bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string Shown(char c) {
    // The cast keeps bytes from 0x80 up from turning negative, so they print as two digits, such
    // as 0xE9.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", u);
    return buf;
}

std::string& FolderOverride() {
    // A static inside the function is built at first use, so it is ready even for a call made
    // during start-up.
    static std::string folder;
    return folder;
}

} // namespace

TMacFileIo TMacFileIo::System() {
    return {[](int fd, const void* buf, size_t count, off_t offset) {
                return cport::WriteAt(fd, buf, count, offset);
            },
            [](int fd) { return cport::SyncFileData(fd); }};
}

// Adds one to the lower half, working from the right: 001122000009 becomes 00112200000A, and
// 0011220000FF becomes 001122000100. The address must have all 12 digits, as its length is not
// checked here.
std::optional<std::string> NextAddress(const std::string& address) {
    std::string next = address;
    for (size_t i = TMacFile::kAddressLength; i-- > TMacFile::kAddressLength - kLowerHalf;) {
        if (next[i] == 'F') {
            next[i] = '0'; // carry to the left
            continue;
        }
        // 'A' does not follow '9' in the character set, so that step is made by hand.
        next[i] = next[i] == '9' ? 'A' : char(next[i] + 1);
        return next;
    }
    return std::nullopt; // FFFFFF: the carry would reach the upper half
}

std::string AddressText(const std::string& address) {
    std::string text;
    for (size_t i = 0; i < TMacFile::kAddressLength && i < address.size(); i += 2) {
        if (i) text += ':';
        text += address.substr(i, 2);
    }
    return text;
}

std::optional<std::string> TMacFile::Next(const std::string& address) const {
    // Comparing text gives numeric order here, since both have 12 digits and '0' to '9' sort
    // before 'A' to 'F'.
    if (address >= last_) return std::nullopt;
    return NextAddress(address);
}

// The addresses that one board takes, in order. Near the end of the range the list is shorter than
// `board_`: a board of 4 from 001122FFFFFE gets only two.
std::vector<std::string> TMacFile::BoardFrom(const std::string& first) const {
    std::vector<std::string> board;
    if (first > last_) return board;
    board.push_back(first);
    while (board.size() < size_t(board_)) {
        std::optional<std::string> next = Next(board.back());
        if (!next) break;
        board.push_back(*next);
    }
    return board;
}

// The first address of the next board: with `board_` 4 and 001122000000 current, this board ends
// at 001122000003 and the result is 001122000004. Empty when the range ends with this board.
std::optional<std::string> TMacFile::After() const {
    const std::vector<std::string> board = BoardFrom(Address());
    return board.empty() ? std::nullopt : Next(board.back());
}

namespace {

// Where the file is looked for, and the steps that put one there (the README's, for the package).
std::string MissingHint(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string hint = name + " is looked for at " + path +
                       ". Put one there whose first 12 bytes are the next address in upper-case hexadecimal "
                       "(e.g. 001122000000), followed by the rest of the data each device gets";
    if (folder == "/opt/mac-writer")
        hint += ", with \"sudo cp " + name +
                " /opt/mac-writer/ && sudo dpkg-reconfigure mac-writer\", and "
                "restart the program.";
    else
        hint += ", e.g. \"cp " + name + " " + folder + "/\", and restart the program.";
    return hint;
}

} // namespace

TMacFile::TMacFile(TMacFileIo io) : io_(std::move(io)) {}

TMacFile::~TMacFile() {
    Close();
}

void TMacFile::Open(const std::string& folder, const std::string& name) {
    Close();
    std::string path = folder;
    // An empty folder gets no slash, which would turn a relative name into one at the root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    auto cannotOpen = [&](const std::string& reason) {
        return EMacFile("Cannot open file " + Quoted(path) + ". " + reason);
    };
    auto bad = [&](const std::string& problem) {
        return EMacFile("Bad MAC file " + Quoted(path) + ": " + problem);
    };

    // Owns the descriptor until Release below, so each throw in between closes it and drops the
    // lock. The members are filled only after all checks, so a failed Open leaves the object
    // closed.
    cport::UniqueFd file(cport::OpenFile(path, cport::kFileReadWrite));
    const int fd = file.Get();
    if (fd < 0) {
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        // Who may open it and how to join them, as for the serial port.
        const std::string more =
            err == EACCES || err == EPERM ? cport::ExplainOpenRefusal(path, err, false) : "";
        if (err == ENOENT) throw EMacFileMissing(cannotOpen(std::strerror(err)).what(), MissingHint(path));
        throw cannotOpen(std::strerror(err) + (more.empty() ? "" : "\n" + more));
    }

    cport::TFileStatus st;
    if (cport::StatusOf(fd, st) != 0) throw cannotOpen(std::strerror(errno));
    if (!st.regular) throw cannotOpen("It is not a regular file");
    if (cport::LockFile(fd) != 0) {
        if (errno == EWOULDBLOCK) throw cannotOpen("It is in use by another program");
        throw cannotOpen(std::strerror(errno));
    }
    if (size_t(st.size) < kAddressLength)
        throw bad(std::to_string(st.size) + " bytes long; it must begin with the 12 hexadecimal digits of "
                                            "a MAC address");
    if (size_t(st.size) > kMaxSize)
        throw bad(std::to_string(st.size) + " bytes long; at most " + std::to_string(kMaxSize) +
                  " bytes can be sent to a device");

    std::string contents(size_t(st.size), '\0');
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on from `got` until the size
    // is reached or the file ends.
    while (got < contents.size()) {
        ssize_t n = cport::ReadAt(fd, contents.data() + got, contents.size() - got, std::int64_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw cannotOpen(std::strerror(errno));
        if (n == 0) break;
        got += size_t(n);
    }
    if (got < contents.size()) throw bad("it became shorter while it was read");
    for (size_t i = 0; i < kAddressLength; ++i)
        if (!IsUpperHex(contents[i]))
            throw bad("byte " + std::to_string(i + 1) + " is " + Shown(contents[i]) +
                      "; the first 12 bytes must be upper-case hexadecimal digits (0-9, A-F)");

    fd_ = file.Release();
    path_ = path;
    contents_ = std::move(contents);
    // The end of the range: a file that begins with 001122000000 gives 001122FFFFFF.
    last_ = contents_.substr(0, kAddressLength - kLowerHalf) + "FFFFFF";
    reserved_ = usedUp_ = lowerUnknown_ = false;
    disk_.clear();
}

void TMacFile::Close() {
    if (fd_ >= 0) ::close(fd_); // also releases the lock
    fd_ = -1;
    contents_.clear();
    contents_.shrink_to_fit();
    last_.clear();
    reserved_ = usedUp_ = lowerUnknown_ = false;
    disk_.clear();
}

// Tells how the file differs from what this object last left there, or nothing when it matches or
// none is open. The cheap checks of identity and size come before the contents are read.
std::optional<std::string> TMacFile::Changed() const {
    if (!IsOpen()) return std::nullopt;
    cport::TFileStatus held, named;
    if (cport::StatusOf(fd_, held) != 0) {
        if (errno == ENOENT)
            return std::string("it was deleted or moved away"); // Windows: deleted, still open
        return std::string("it cannot be checked: ") + std::strerror(errno);
    }
    if (cport::StatusOfPath(path_, named) != 0) {
        if (errno == ENOENT) return std::string("it was deleted or moved away");
        return std::string("it cannot be checked: ") + std::strerror(errno);
    }
    // The open descriptor stays with the old file when another is moved over its name, so volume
    // and index are compared with those the path leads to now.
    if (named.volume != held.volume || named.index != held.index)
        return std::string("another file has taken its place");
    if (size_t(held.size) != contents_.size())
        return "its size changed from " + std::to_string(contents_.size()) + " to " +
               std::to_string(held.size) + " bytes";
    // Size and time cannot tell a same-length overwrite within one clock tick: the bytes can.
    std::string disk(contents_.size(), '\0');
    size_t got = 0;
    while (got < disk.size()) {
        ssize_t n = cport::ReadAt(fd_, disk.data() + got, disk.size() - got, std::int64_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
        if (n == 0) return std::string("it became shorter");
        got += size_t(n);
    }
    // `contents_` holds the current address, but the file may rightly hold another. After a failed
    // store the lower digits are taken as found; after Advance the digits in `disk_` are expected;
    // during a reservation it is the next board's start. With `board_` 1 and 001122000009
    // reserved, the file should begin with 00112200000A.
    std::string expected = contents_;
    const size_t lower = kAddressLength - kLowerHalf;
    if (lowerUnknown_) {
        expected.replace(lower, kLowerHalf, disk, lower, kLowerHalf);
    } else if (!disk_.empty()) {
        expected.replace(0, kAddressLength, disk_);
    } else if (reserved_ && !IsLast()) {
        expected.replace(0, kAddressLength, *After());
    }
    if (disk != expected) {
        size_t at = 0;
        // Ends within the strings, which have equal length and are known to differ.
        while (disk[at] == expected[at])
            ++at;
        return "its contents changed from byte " + std::to_string(at + 1) + " on";
    }
    return std::nullopt;
}

void TMacFile::CheckUnchanged() const {
    if (std::optional<std::string> how = Changed())
        throw EMacFileChanged(Quoted(path_) + " was changed by another program (" + *how +
                              "); nothing was written into it");
}

void TMacFile::Reserve() {
    if (!IsOpen()) throw EMacFile("No MAC file is open");
    // A second call keeps the reservation and must not write again.
    if (reserved_) return;
    if (Exhausted()) throw EMacFile("The MAC addresses of " + Quoted(path_) + " are used up");
    if (!Fits())
        throw EMacFile("The MAC addresses of " + Quoted(path_) + " are used up for boards of " +
                       std::to_string(board_) + " addresses");
    CheckUnchanged();
    // The last address has no next one to put on disk; its record line marks it.
    if (std::optional<std::string> next = After()) WriteLowerHalf(*next);
    reserved_ = true;
}

// Writes nothing: Reserve has already stored the next address, and memory only catches up with the
// file.
void TMacFile::Consume() {
    if (!reserved_) throw EMacFile("No MAC address was reserved before one went out");
    if (std::optional<std::string> next = After())
        contents_.replace(0, kAddressLength, *next);
    else
        usedUp_ = true; // never wrapped round to 000000
    reserved_ = false;
}

void TMacFile::GiveBack() {
    if (!reserved_) return;
    if (!IsLast()) {
        try {
            CheckUnchanged();
            WriteLowerHalf(Address());
        } catch (const EMacFile&) {
            // When the old digits cannot be put back, the file may already name the next address.
            // The current one is therefore spent, and the error still goes to the caller.
            Consume();
            throw;
        }
    }
    reserved_ = false;
}

// Spends the current board without a disk write, for callers that store later through StoreAhead.
// `justChecked` skips reading the file again when the caller has just done so.
void TMacFile::Advance(bool justChecked) {
    if (!IsOpen()) throw EMacFile("No MAC file is open");
    if (reserved_) throw EMacFile("A MAC address is reserved already");
    if (Exhausted()) throw EMacFile("The MAC addresses of " + Quoted(path_) + " are used up");
    if (!Fits())
        throw EMacFile("The MAC addresses of " + Quoted(path_) + " are used up for boards of " +
                       std::to_string(board_) + " addresses");
    if (!justChecked) CheckUnchanged();
    // Set only on the first step, since the file does not change between steps. With `board_` 1,
    // three calls from 001122000000 leave 001122000003 in memory and 001122000000 here.
    if (disk_.empty()) disk_ = Address();
    // Consume accepts only a reserved address, so the flag is raised just for that call.
    reserved_ = true;
    Consume();
}

// Writes the current address after one or more Advance calls; false means that there was nothing
// to write. Unlike WriteLowerHalf it does not sync the file.
bool TMacFile::StoreAhead() {
    if (!IsOpen()) throw EMacFile("No MAC file is open");
    if (disk_.empty() || disk_ == Address()) return false;
    CheckUnchanged();
    WriteDigits(Address());
    disk_.clear();
    return true;
}

// `disk_` is cleared only after the sync succeeds. If the sync fails, the digits on disk are
// uncertain, and `lowerUnknown_` makes Changed accept whichever are found.
void TMacFile::WriteLowerHalf(const std::string& address) {
    WriteDigits(address);
    const int r = cport::RetryOnEintr([&] { return io_.fsync(fd_); });
    if (r != 0) {
        lowerUnknown_ = true;
        throw EMacFile("Cannot store the next MAC address in " + Quoted(path_) + ": " + std::strerror(errno));
    }
    disk_.clear();
}

void TMacFile::WriteDigits(const std::string& address) {
    auto failed = [&](const std::string& why) {
        lowerUnknown_ = true;
        return EMacFile("Cannot store the next MAC address in " + Quoted(path_) + ": " + why);
    };
    // All six digits in one write of one block: a crash leaves the old digits or the new
    // ones, never a carry half done (which could skip up to 65,535 addresses untraced).
    const size_t first = kAddressLength - kLowerHalf;
    size_t done = 0;
    // Goes on after a short write: with 4 digits written, the next call writes the last 2 at
    // offset 10. A result of 0 counts as failure, as repeating it might never end.
    while (done < kLowerHalf) {
        ssize_t n = io_.pwrite(fd_, address.data() + first + done, kLowerHalf - done, off_t(first + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failed(std::strerror(errno));
        if (n == 0)
            throw failed("only " + std::to_string(done) + " of " + std::to_string(kLowerHalf) +
                         " bytes were written");
        done += size_t(n);
    }
    lowerUnknown_ = false;
}

std::string ProgramFolder() {
    if (!FolderOverride().empty()) return FolderOverride();
    const std::string exe = cport::ProgramPath();
    if (exe.empty()) return "./";
    // Keeps the final slash, so a file name can be appended directly: /opt/x/prog gives /opt/x/.
    return exe.substr(0, exe.rfind('/') + 1);
}

// An empty folder removes the override, and ProgramFolder goes back to the program's own path.
void OverrideProgramFolder(const std::string& folder) {
    FolderOverride() = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}
