#include "station/Transcript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/CalendarTime.h"
#include "platform/FileCalls.h"
#include "platform/RetryOnEintr.h"
#include "station/ConsoleLines.h"

namespace {

// Room kept below the cap for the note that says what was cut.
constexpr size_t kNoteRoom = 128;
constexpr unsigned kNewFile = cport::kFileWriteOnly | cport::kFileCreate | cport::kFileExclusive;

std::string FileTime(long long ms) {
    const time_t t = time_t(ms / 1000);
    tm utc{};
    cport::UtcParts(t, utc);
    char buf[48];
    const size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &utc);
    std::snprintf(buf + n, sizeof buf - n, ".%03lldZ", ms % 1000);
    return buf;
}

// A reason as a detail's value carries it: no ";" (the parts' separator), one line.
std::string DetailSafe(std::string text) {
    for (char& c : text)
        if (c == ';' || c == '\n' || c == '\r') c = ',';
    return text;
}

} // namespace

std::optional<std::string> TTranscript::FolderProblem(const std::string& folder) {
    cport::TFileStatus st;
    if (cport::StatusOfPath(folder, st) != 0)
        return "the transcript folder \"" + folder + "\" cannot be used: " + std::strerror(errno);
    if (!st.folder) return "the transcript folder \"" + folder + "\" is not a folder";
    if (cport::FolderWritable(folder) != 0)
        return "the transcript folder \"" + folder + "\" is not writable: " + std::strerror(errno);
    return std::nullopt;
}

std::string TTranscript::FileSerial(const std::string& serial) {
    std::string out;
    for (char c : serial)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-')
            out += c;
    // A name stays well within a file system's 255 bytes.
    if (out.size() > 64) out.resize(64);
    // Nothing but dots says nothing and reads as a folder.
    if (out.find_first_not_of('.') == std::string::npos) out.clear();
    return out;
}

TTranscript::TTranscript(std::string folder, WarnFn warn)
    : folder_(std::move(folder)), warn_(std::move(warn)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

TTranscript::~TTranscript() {
    Close();
}

void TTranscript::Begin(long long startMs, const std::string& address) {
    if (open_) End();
    open_ = true;
    created_ = false;
    failure_.clear();
    partial_.clear();
    log_ = txt_ = TFile{};
    base_ = FileTime(startMs) + "_" + address;
    // Two exchanges of one millisecond and address cannot both be sent; a name taken
    // (a repeated give-back) gets a number rather than overwrite.
    for (int n = 1; n < 100; ++n) {
        const std::string name = n == 1 ? base_ : base_ + "-" + std::to_string(n);
        log_.fd = cport::OpenFile(folder_ + name + ".log", kNewFile, 0644);
        if (log_.fd < 0 && errno == EEXIST) continue;
        if (log_.fd < 0) break;
        txt_.fd = cport::OpenFile(folder_ + name + ".txt", kNewFile, 0644);
        if (txt_.fd < 0) {
            const int error = errno;
            ::close(log_.fd);
            log_.fd = -1;
            cport::RemoveFile(folder_ + name + ".log");
            errno = error;
            if (error == EEXIST) continue;
            break;
        }
        base_ = name;
        created_ = true;
        return;
    }
    Fail(std::strerror(errno));
}

void TTranscript::Feed(const std::string& bytes) {
    if (!open_ || !failure_.empty()) return;
    Write(log_, bytes.data(), bytes.size());
    size_t start = 0;
    for (size_t nl; failure_.empty() && (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
        partial_.append(bytes, start, nl - start);
        const std::string line = PlainLine(partial_) + "\n";
        partial_.clear();
        Write(txt_, line.data(), line.size());
    }
    // A line without end is held up to the cap; past it, it could never be kept anyway.
    if (partial_.size() < kCap) partial_.append(bytes, start, std::min(bytes.size() - start, kCap));
}

void TTranscript::Write(TFile& file, const char* data, size_t size, bool capped) {
    if (!failure_.empty()) return;
    const size_t room = kCap - kNoteRoom - std::min(file.kept, kCap - kNoteRoom);
    const size_t take = capped ? std::min(room, size) : size;
    file.dropped += size - take;
    for (size_t done = 0; done < take;) {
        const ssize_t n = cport::RetryOnEintr([&] { return ::write(file.fd, data + done, take - done); });
        if (n < 0) return Fail(std::strerror(errno));
        if (n == 0) return Fail("nothing written");
        done += size_t(n);
    }
    file.kept += take;
}

void TTranscript::Fail(const std::string& why) {
    if (!failure_.empty()) return;
    failure_ = why;
    for (TFile* f : {&log_, &txt_}) {
        if (f->fd >= 0) ::close(f->fd);
        f->fd = -1;
    }
    // Only what this transcript made: a name it found taken is another exchange's.
    if (created_) {
        cport::RemoveFile(folder_ + base_ + ".log");
        cport::RemoveFile(folder_ + base_ + ".txt");
    }
    if (warn_)
        warn_("The transcript " + base_ + ".log cannot be written (" + why +
              "); programming goes on without it");
}

void TTranscript::Close() {
    int error = 0;
    for (TFile* f : {&log_, &txt_}) {
        // A write the disk refuses late (a full disk under delayed allocation) is told at close.
        if (f->fd >= 0 && ::close(f->fd) != 0 && !error) error = errno;
        f->fd = -1;
    }
    if (error) Fail(std::strerror(error));
}

std::string TTranscript::End(const std::string& serial) {
    if (!open_) return "";
    open_ = false;
    if (failure_.empty() && !partial_.empty()) {
        const std::string line = PlainLine(partial_) + "\n";
        partial_.clear();
        Write(txt_, line.data(), line.size());
    }
    for (TFile* f : {&log_, &txt_}) {
        if (!failure_.empty() || !f->dropped) continue;
        const std::string note = "\n[transcript cut at " + std::to_string(f->kept) +
                                 " bytes: " + std::to_string(f->dropped) + " more bytes not kept]\n";
        Write(*f, note.data(), note.size(), false); // in the room kept below the cap
    }
    Close();
    if (!failure_.empty()) return "transcript=missing (" + DetailSafe(failure_) + ")";
    std::string name = base_;
    if (const std::string s = FileSerial(serial); !s.empty()) {
        const std::string named = base_ + "_" + s;
        // The .txt first: a failed rename leaves both under the name the detail gives.
        if (cport::RenameFile(folder_ + base_ + ".txt", folder_ + named + ".txt") == 0) {
            if (cport::RenameFile(folder_ + base_ + ".log", folder_ + named + ".log") == 0)
                name = named;
            else
                cport::RenameFile(folder_ + named + ".txt", folder_ + base_ + ".txt");
        }
    }
    return "transcript=" + name + ".log";
}
