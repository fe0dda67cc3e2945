/*
 * Reads and writes settings in a text file without keeping any of it in memory: each call loads
 * the whole file again, so it sees what others wrote meanwhile. Reading and writing share Classify
 * and SameName, so both agree on what a section or an entry is. A write changes or inserts one
 * line in the list of raw lines and hands the joined text to ReplaceFileAtomically. Nothing here
 * locks the file, so of two writers at the same moment the later one's text stands.
 */
#include "platform/IniFile.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/EComPort.h"
#include "platform/IntegerText.h"

namespace cport {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Bytes outside a to z must match exactly, whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// A line as the reader sees it.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string_view name;
    std::string_view value;
};

Line Classify(std::string_view raw) {
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == ';') return {};
    if (s.front() == '[') {
        // Text behind the bracket is ignored, and a header without one is no section, so the
        // section before it goes on.
        size_t close = s.find(']');
        if (close == std::string_view::npos) return {};
        return {Line::Section, Trim(s.substr(1, close - 1)), {}};
    }
    // The first '=' splits the line: a=b=c is the name a with the value b=c.
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return {};
    return {Line::Entry, Trim(s.substr(0, eq)), Trim(s.substr(eq + 1))};
}

// A carriage return stays at the end of its line, so untouched lines are written back byte for
// byte. A newline at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first match wins, and a section that appears twice is searched in both places.
std::optional<std::string> Find(const std::string& text, const std::string& section, const std::string& key) {
    bool inSection = false;
    for (const std::string& raw : SplitLines(text)) {
        Line line = Classify(raw);
        if (line.kind == Line::Section) {
            inSection = SameName(line.name, Trim(section));
        } else if (inSection && line.kind == Line::Entry && SameName(line.name, Trim(key))) {
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

// Windows's C library has no disk quotas among its errno values.
#ifdef EDQUOT
constexpr int kQuotaExceeded = EDQUOT;
#else
constexpr int kQuotaExceeded = ENOSPC;
#endif

int WinCodeOf(int err) {
    // Tested outside the switch because the value may equal ENOSPC, and two equal case labels
    // would not compile.
    if (err == kQuotaExceeded) return 112;
    switch (err) {
    case ENOENT:
    case ENOTDIR: return 3; // path not found
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case ENOSPC: return 112;
    default: return 29; // write fault
    }
}

bool HasLineBreak(std::string_view s) {
    // The length is given because a plain literal would end at its zero character.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    std::string text;
    if (ReadWholeFile(fileName_, text) != 0) return fallback;
    auto found = Find(text, section, key);
    if (!found) return fallback;
    std::string value = *found;
    // Blanks were trimmed before the quotes come off, so quoting is how a value keeps blanks at
    // its ends. A lone quote is left as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    return value;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t fallback) const {
    // A missing key reads as the empty text, which is no number, and so ends in `fallback` as
    // well.
    return TextToIntDef(ReadString(section, key, ""), fallback);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string_view sec = Trim(section), k = Trim(key);
    // Refuses what Classify would read back differently: a ']' ends a section name early, a '='
    // splits a key, and a key starting with '[' or ';' turns into a header or a comment.
    if (sec.empty() || k.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        sec.find(']') != sec.npos || k.find('=') != k.npos || k.front() == '[' || k.front() == ';')
        throw EComPort(CError_StoreFailed, 87);

    std::string text;
    int err = ReadWholeFile(fileName_, text);
    // A missing file counts as an empty one and is created by the write. After any other error the
    // write must stop, or the replacement would drop the settings that could not be read.
    if (err != 0 && err != ENOENT) throw EComPort(CError_StoreFailed, WinCodeOf(err));
    std::vector<std::string> lines = SplitLines(text);
    // The first line decides the line ending given to new lines.
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string entry = std::string(k) + "=" + value + (crlf ? "\r" : "");

    bool inSection = false, sectionFound = false, done = false;
    // Moves to just behind the header and then behind each entry, so a new key lands after the
    // last entry and before blank lines or comments that close the section.
    size_t insertAt = lines.size();
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        Line line = Classify(lines[i]);
        if (line.kind == Line::Section) {
            if (inSection) break; // the key goes after the section's last entry
            inSection = !sectionFound && SameName(line.name, sec);
            if (inSection) {
                sectionFound = true;
                insertAt = i + 1;
            }
        } else if (inSection && line.kind == Line::Entry) {
            if (SameName(line.name, k)) {
                lines[i] = entry;
                done = true;
            } else {
                insertAt = i + 1;
            }
        }
    }
    if (!done) {
        if (sectionFound) {
            lines.insert(lines.begin() + long(insertAt), entry);
        } else {
            // An empty line separates the new section from text before it, unless one is there
            // already.
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back(crlf ? "\r" : "");
            // Appended rather than concatenated: GCC 12 warns wrongly (-Wrestrict) on "[" + string at -O3.
            std::string header = "[";
            header += sec;
            header += crlf ? "]\r" : "]";
            lines.push_back(header);
            lines.push_back(entry);
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    err = ReplaceFileAtomically(fileName_, out);
    if (err != 0) throw EComPort(CError_StoreFailed, WinCodeOf(err));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

} // namespace cport
