#include "station/ProductionRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>

#include "platform/CsvField.h"
#include "platform/FileCalls.h"
#include "platform/HostName.h"
#include "platform/RetryOnEintr.h"
#include "platform/UniqueFd.h"
#include "platform/UtcTime.h"

namespace {

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Reads up to `count` bytes at `offset`; what it got.
std::string ReadAt(int fd, off_t offset, size_t count) {
    std::string out(count, '\0');
    size_t got = 0;
    while (got < count) {
        ssize_t n = cport::ReadAt(fd, out.data() + got, count - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

// A damaged line as the operator is shown it: printable, and not too long.
std::string Shown(const std::string& bytes) {
    std::string out;
    // The limit counts input bytes. Each unprintable one grows to four characters, so the text
    // shown can be longer than 80.
    for (unsigned char c : bytes.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return bytes.size() > 80 ? out + "..." : out;
}

} // namespace

std::string HostName() {
    return cport::HostName();
}

std::string RecordTime() {
    return cport::UtcTimeText();
}

std::string RecordLineText(const TRecordLine& line) {
    using cport::CsvField;
    return CsvField(line.time) + "," + CsvField(line.place.station) + "," + CsvField(line.place.port) + "," +
           CsvField(line.address) + "," + CsvField(line.event) + "," + std::to_string(line.sent) + "," +
           std::to_string(line.total) + "," + CsvField(line.detail);
}

std::optional<TRecordLine> ParseRecordLine(const std::string& text) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Two quotes inside a quoted field stand for one, and ++i steps over the second. This must
        // be tested before the single quote, which opens or closes quoting.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"')
            f.back() += text[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            f.emplace_back();
        else
            f.back() += c;
    }
    if (f.size() != 8 || quoted) return std::nullopt;
    TRecordLine line{f[0], {f[1], f[2]}, f[3], f[4], 0, 0, f[7]};
    // std::stoul throws when there are no digits or the number is too large; such a line counts as
    // unreadable.
    try {
        line.sent = std::stoul(f[5]);
        line.total = std::stoul(f[6]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return line;
}

TProductionRecord::TProductionRecord(TMacFileIo io) : io_(std::move(io)) {}

TProductionRecord::~TProductionRecord() {
    Close();
}

std::vector<std::string> TProductionRecord::Open(const std::string& folder) {
    Close();
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += kFileName;
    auto cannot = [&](const std::string& why) {
        return EMacFile("Cannot write the production record " + Quoted(path) + ": " + why);
    };

    cport::UniqueFd file(cport::OpenFile(path, cport::kFileReadWrite | cport::kFileCreate, 0644));
    const int fd = file.Get();
    if (fd < 0) throw cannot(std::strerror(errno));
    // Two MAC files in one folder share its record; one station writes it at a time.
    if (cport::LockFile(fd) != 0)
        throw cannot(errno == EWOULDBLOCK ? "It is in use by another program" : std::strerror(errno));
    cport::TFileStatus st;
    if (cport::StatusOf(fd, st) != 0) throw cannot(std::strerror(errno));
    if (!st.regular) throw cannot("it is not a regular file");

    std::vector<std::string> notes;
    const std::string header = kHeader;
    const std::string head = ReadAt(fd, 0, 4096);
    const size_t headEnd = head.find('\n');
    // A first line cut short by a power cut while the record was new is followed by a whole
    // header; any other first line means this is not a record.
    std::string first = head.substr(0, headEnd);
    first = first.substr(0, first.find('\0')); // a power cut can leave zeros
    if (first.size() > header.size() || header.compare(0, first.size(), first) != 0)
        throw EMacFile("Bad production record " + Quoted(path) + ": its first line is not \"" + header +
                       "\"");

    // Only the last line can be damaged: the file is only ever appended to.
    const off_t tailSize = std::min<off_t>(off_t(st.size), 4096);
    const std::string tail = ReadAt(fd, off_t(st.size) - tailSize, size_t(tailSize));
    lineOpen_ = !tail.empty() && tail.back() != '\n';
    needHeader_ = headEnd == std::string::npos;
    last_.reset();
    const size_t lastEnd = tail.rfind('\n');
    if (lastEnd != std::string::npos && lastEnd > 0) {
        const size_t lastStart = tail.rfind('\n', lastEnd - 1);
        if (lastStart != std::string::npos) {
            last_ = ParseRecordLine(tail.substr(lastStart + 1, lastEnd - lastStart - 1));
        }
    }
    if (lineOpen_) {
        const size_t start = tail.rfind('\n');
        notes.push_back("The last line of " + Quoted(path) + " is incomplete (\"" +
                        Shown(tail.substr(start == std::string::npos ? 0 : start + 1)) +
                        "\"), as a power cut leaves it; it is left as it is");
    }

    ReadIndex(fd, off_t(st.size));
    fd_ = file.Release();
    path_ = path;
    end_ = off_t(st.size);
    if (off_t(st.size) == 0) {
        // A new record: its header, and its name in the folder, are made durable first.
        try {
            Write(header + "\n");
        } catch (...) {
            Close();
            throw;
        }
        cport::SyncFolder(folder);
        needHeader_ = false;
    }
    return notes;
}

void TProductionRecord::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    index_.Clear();
}

void TProductionRecord::ReadIndex(int fd, off_t size) {
    index_.Clear();
    // Read in large blocks; most lines are taken apart without a copy of their fields. The
    // first line is the header, and a last line without its line end is a damaged one.
    constexpr size_t kBlock = 1 << 20;
    // Holds the start of a line that runs past the end of a block, until its line end turns up in
    // a later one.
    std::string carry;
    off_t at = 0;
    bool first = true;
    auto take = [&](const char* p, size_t n) {
        if (first) {
            first = false;
            return;
        }
        std::string_view text(p, n);
        // Five commas enclose the first five fields. In "t,s,p,A,reserved,0,9," they stand at 1,
        // 3, 5, 7 and 16, so the address is the text at 6 and the event the text from 8 to 15.
        size_t comma[5];
        size_t found = 0;
        for (size_t i = 0; i < n && found < 5; ++i) {
            // A quote before the fifth comma means that commas may belong to a field, so the line
            // goes to ParseRecordLine() instead.
            if (p[i] == '"') break;
            if (p[i] == ',') comma[found++] = i;
        }
        if (found == 5) {
            index_.Take(std::string(text.substr(comma[2] + 1, comma[3] - comma[2] - 1)),
                        std::string(text.substr(comma[3] + 1, comma[4] - comma[3] - 1)), std::string(text));
        } else if (std::optional<TRecordLine> line = ParseRecordLine(std::string(text))) {
            index_.Take(line->address, line->event, std::string(text));
        }
    };
    while (at < size) {
        std::string block = ReadAt(fd, at, std::min<size_t>(kBlock, size_t(size - at)));
        if (block.empty()) break;
        at += off_t(block.size());
        size_t start = 0;
        for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!carry.empty()) {
                carry.append(block, start, end - start);
                take(carry.data(), carry.size());
                carry.clear();
            } else {
                take(block.data() + start, end - start);
            }
        }
        carry.append(block, start, std::string::npos);
    }
    index_.Settle();
}

std::vector<TRecordLine> TProductionRecord::Unsettled() const {
    std::vector<TRecordLine> lines;
    for (const std::string& text : index_.Unsettled())
        if (std::optional<TRecordLine> line = ParseRecordLine(text)) lines.push_back(*line);
    return lines;
}

// Works on the list Unsettled() returned, so Append() can change index_ during the loop. Each
// outcome line keeps the address, place and total of its reservation. The returned note covers
// failed ones only; if all were given back, the result is empty.
std::vector<std::string>
TProductionRecord::SettleUnfinished(const std::function<bool(const TRecordLine&)>& nothingWentOut) {
    std::string failed;
    size_t count = 0;
    for (TRecordLine line : Unsettled()) {
        // Without a callback no reservation can be shown to be unsent, so each is recorded as
        // failed.
        const bool givenBack = nothingWentOut && nothingWentOut(line);
        line.time = RecordTime();
        line.sent = 0;
        if (givenBack) {
            line.event = "given-back";
            line.detail = "stopped before mac.txt moved on; nothing went out";
        } else {
            line.event = "failed";
            line.detail = "the program stopped before the outcome was known";
            // At most five addresses are named: with seven failures the note counts 7 but lists
            // five, followed by ", ...".
            if (count++ < 5) failed += (failed.empty() ? "" : ", ") + line.address;
        }
        Append(line);
    }
    if (!count) return {};
    if (count > 5) failed += ", ...";
    return {std::to_string(count) + (count == 1 ? " reservation" : " reservations") + " of " + Quoted(path_) +
            " had no outcome (" + failed +
            "): the program stopped before the outcome was known. Recorded as failed: such an address may "
            "be in a device and is never used again"};
}

void TProductionRecord::CheckInPlace() const {
    if (!IsOpen()) throw EMacFile("No production record is open");
    auto gone = [&](const std::string& what) {
        return EMacFile("The production record " + Quoted(path_) + " " + what +
                        " by another program while it was in use; its lines would be lost, so nothing more "
                        "is programmed until it is put back and the program is started again");
    };
    cport::TFileStatus held, named;
    if (cport::StatusOf(fd_, held) != 0) {
        if (errno == ENOENT) throw gone("was deleted or moved away"); // Windows: deleted, still open
        throw gone(std::string("cannot be checked (") + std::strerror(errno) + ")");
    }
    if (cport::StatusOfPath(path_, named) != 0) {
        if (errno == ENOENT) throw gone("was deleted or moved away");
        throw gone(std::string("cannot be found (") + std::strerror(errno) + ")");
    }
    if (named.volume != held.volume || named.index != held.index) throw gone("was replaced");
    if (held.size < end_)
        throw gone("was cut short (" + std::to_string(held.size) + " of the " + std::to_string(end_) +
                   " bytes written are left)");
}

void TProductionRecord::Append(const TRecordLine& line, bool flush) {
    if (!IsOpen()) throw EMacFile("No production record is open");
    std::string text;
    // The line end, the header and the new line go into one text, so that Write() can hand them
    // over together.
    if (lineOpen_) text += '\n';
    if (needHeader_) text += std::string(kHeader) + "\n";
    const std::string lineText = RecordLineText(line);
    text += lineText + "\n";
    Write(text, flush);
    needHeader_ = false;
    // Reached only if Write() did not throw, so a line whose write or flush failed is not in the
    // index.
    index_.Take(line.address, line.event, lineText);
}

void TProductionRecord::Write(const std::string& text, bool flush) {
    auto failed = [&](const std::string& why) {
        return EMacFile("Cannot write the production record " + Quoted(path_) + ": " + why);
    };
    size_t done = 0;
    while (done < text.size()) {
        // end_ moves on with every accepted byte. If 10 of 50 bytes go out and the next call
        // fails, end_ is 10 further and lineOpen_ is true, so the next Append() starts with a line
        // end.
        ssize_t n = io_.pwrite(fd_, text.data() + done, text.size() - done, end_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Whatever went out of this line stays; the next one starts on a line of its own.
            lineOpen_ = lineOpen_ || done > 0;
            throw failed(n < 0 ? std::strerror(errno) : "the disk took no more bytes");
        }
        done += size_t(n);
        end_ += off_t(n);
    }
    lineOpen_ = false;
    // An unflushed line is left to the system to write out; a later flush of this file covers it
    // too.
    if (!flush) return;
    const int r = cport::RetryOnEintr([&] { return io_.fsync(fd_); });
    // The bytes were accepted, so end_ and lineOpen_ stay as they are; only whether the line would
    // survive a power cut is unknown.
    if (r != 0) throw failed(std::strerror(errno));
}
