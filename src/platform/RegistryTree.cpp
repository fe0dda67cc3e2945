/*
 * Turns the text of one root's file into a tree of keys and values and back, and packs single
 * values into callers' buffers. Parsing goes line by line: a bracketed header selects the current
 * key, making it if needed, and the value lines after it are stored there. Formatting walks the
 * tree depth first and picks the quoted, dword or hex form for each value. Names compare without
 * regard to case and keep the spelling that came first. Nothing here is shared between calls;
 * locking and file access are left to the caller.
 */
#include "platform/RegistryTree.h"

#include <cstdio>
#include <cstring>

#include "platform/WinErrorCodes.h"

namespace cport {

namespace {

// Folds ASCII letters only, whatever the locale; the bytes of accented letters must match exactly.
char FoldCase(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Dropping '\r' at the end lets files with CRLF line ends parse like the others.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameRegName(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text at the start of `s` (which begins with '"'), consuming it.
bool TakeQuoted(std::string_view& s, std::string& out) {
    // A backslash may stand only before another backslash or a quote; anything else fails, as does
    // a missing end quote. From "a\"b"=1 it takes a"b and leaves =1 in `s`, which moves only on
    // success.
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
            c = s[++i];
        }
        out.push_back(c);
    }
    return false;
}

// "hex:" or "hex(N):" followed by comma-separated byte pairs.
bool ParseHex(std::string_view s, std::uint32_t& type, std::string& bytes) {
    s.remove_prefix(3);
    type = REG_BINARY;
    if (!s.empty() && s.front() == '(') {
        size_t close = s.find(')');
        // `close` is the index of ')', so close - 1 digits lie between: none is refused, and more
        // than eight would overflow the 32-bit type. In (1a) `close` is 3 and the type becomes 1 *
        // 16 + 10 = 26.
        if (close == std::string_view::npos || close == 1 || close > 9) return false;
        type = 0;
        for (char c : s.substr(1, close - 1)) {
            int d = HexValue(c);
            if (d < 0) return false;
            type = type * 16 + std::uint32_t(d);
        }
        s.remove_prefix(close + 1);
    }
    if (s.empty() || s.front() != ':') return false;
    s.remove_prefix(1);
    bytes.clear();
    while (true) {
        s = Trim(s);
        // Running out here is right only before the first byte: "hex:" is empty data, but in
        // "hex:01," the comma promises another byte, so it fails.
        if (s.empty()) return bytes.empty();
        if (s.size() < 2 || HexValue(s[0]) < 0 || HexValue(s[1]) < 0) return false;
        bytes.push_back(char(HexValue(s[0]) * 16 + HexValue(s[1])));
        s = Trim(s.substr(2));
        if (s.empty()) return true;
        if (s.front() != ',') return false;
        s.remove_prefix(1);
    }
}

bool ParseValueData(std::string_view s, RegValue& value) {
    if (!s.empty() && s.front() == '"') {
        value.type = REG_SZ;
        return TakeQuoted(s, value.data) && Trim(s).empty();
    }
    if (StartsWithNoCase(s, "dword:")) {
        std::string_view digits = s.substr(6);
        // Eight digits fill 32 bits exactly, and fewer are taken as the low ones: dword:10 is 16,
        // held as the bytes 10 00 00 00.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t n = 0;
        for (char c : digits) {
            int d = HexValue(c);
            if (d < 0) return false;
            n = n * 16 + std::uint32_t(d);
        }
        value.type = REG_DWORD;
        value.data = DwordBytes(n);
        return true;
    }
    if (StartsWithNoCase(s, "hex")) {
        if (!ParseHex(s, value.type, value.data)) return false;
        if (value.type == REG_DWORD) return value.data.size() == 4;
        // Strings are held without the terminating zero that FormatKey adds to their hex form.
        // Just one is removed: 41,00 becomes "A", while 41,00,00 keeps a zero of its own.
        if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !value.data.empty() &&
            value.data.back() == 0)
            value.data.pop_back();
        return true;
    }
    return false;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string HexForm(std::uint32_t type, const std::string& bytes, size_t lineStart) {
    char head[24];
    if (type == REG_BINARY)
        std::snprintf(head, sizeof head, "hex:");
    else
        std::snprintf(head, sizeof head, "hex(%x):", unsigned(type));
    std::string out = head;
    size_t column = lineStart + out.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", unsigned(static_cast<unsigned char>(bytes[i])));
        out += pair;
        column += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++column;
            // Breaks come only after a comma, between whole bytes. A continued line starts at
            // column 2 and grows by 3 a byte: 74 after 24 bytes, 77 after 25, so it breaks there,
            // 78 wide with its backslash.
            if (column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    return out;
}

// Quote leaves these characters as they are, and a line break would cut the value line in two, so
// strings holding one are written in hex.
bool NeedsHex(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void FormatKey(const RegKey& key, const std::string& path, bool isRoot, std::string& out) {
    // A key with nothing but subkeys gets no header, since the parser makes missing parents from a
    // longer path. A leaf without values needs one or it would be lost; the root exists after
    // parsing in any case.
    if (!key.values.empty() || (key.subkeys.empty() && !isRoot)) {
        out += "[" + path + "]\n";
        for (const RegValue& v : key.values) {
            std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
            if (v.type == REG_SZ && !NeedsHex(v.data)) {
                line += Quote(v.data);
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                char n[16];
                std::snprintf(n, sizeof n, "dword:%08x", unsigned(DwordOf(v.data)));
                line += n;
            } else {
                std::string bytes = v.data;
                if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) bytes.push_back('\0');
                line += HexForm(v.type, bytes, line.size());
            }
            out += line + "\n";
        }
        out += "\n";
    }
    for (const auto& sub : key.subkeys)
        FormatKey(*sub, path + "\\" + sub->name, false, out);
}

} // namespace

long EnumValueOut(const RegValue& value, char* name, std::uint32_t* nameSize, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* dataSize) {
    std::string bytes = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) bytes.push_back('\0');
    // Both sizes are checked before anything is copied, so ERROR_MORE_DATA leaves the buffers
    // untouched. The name COM1 needs room for 5 bytes and is reported as 4.
    if (value.name.size() + 1 > *nameSize) return ERROR_MORE_DATA;
    if (data && dataSize && bytes.size() > *dataSize) {
        *dataSize = std::uint32_t(bytes.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameSize = std::uint32_t(value.name.size());
    if (type) *type = value.type;
    if (data && dataSize) std::memcpy(data, bytes.data(), bytes.size());
    // Also set when `data` is null, so a caller can ask for the size first.
    if (dataSize) *dataSize = std::uint32_t(bytes.size());
    return ERROR_SUCCESS;
}

bool SameRegName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

std::vector<std::string> SplitRegPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

RegKey* RegKey::FindSubkey(std::string_view n) const {
    for (const auto& k : subkeys)
        if (SameRegName(k->name, n)) return k.get();
    return nullptr;
}

// Keys are held through unique_ptr, so growing the vector does not move them and the reference
// stays good while siblings are added.
RegKey& RegKey::SubkeyOrNew(std::string_view n) {
    if (RegKey* found = FindSubkey(n)) return *found;
    subkeys.push_back(std::make_unique<RegKey>());
    subkeys.back()->name = std::string(n);
    return *subkeys.back();
}

const RegValue* RegKey::FindValue(std::string_view n) const {
    for (const RegValue& v : values)
        if (SameRegName(v.name, n)) return &v;
    return nullptr;
}

// An existing value is overwritten in place, which keeps its position for enumeration and its
// first spelling. When a file names one value twice, the later data wins.
void RegKey::SetValue(RegValue value) {
    for (RegValue& v : values)
        if (SameRegName(v.name, value.name)) {
            v.type = value.type;
            v.data = std::move(value.data);
            return;
        }
    values.push_back(std::move(value));
}

// Lowest byte first, whatever the machine: 0x12345678 becomes 78 56 34 12.
std::string DwordBytes(std::uint32_t value) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    return b;
}

// The unsigned cast keeps a byte of 0x80 or more from filling the bits above it; missing bytes
// count as zero.
std::uint32_t DwordOf(const std::string& bytes) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
        v |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

// Stops at the first bad line and returns nothing, so callers never get half a tree; `error` may
// be null. Text with only blank or comment lines needs no header and gives an empty root.
std::optional<RegKey> ParseRegistryText(std::string_view text, const std::string& rootName,
                                        std::string* error) {
    auto fail = [&](int line, const char* why) -> std::optional<RegKey> {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    RegKey root;
    root.name = rootName;
    RegKey* current = nullptr;
    bool headerSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Fixed before a continued value moves `i` on, so a message names the line where the value
        // begins.
        const int lineNo = int(i) + 1;
        std::string_view line = Trim(lines[i]);
        // Comments are skipped and not stored in the tree, so text formatted from it has none.
        if (line.empty() || line.front() == ';') continue;
        if (!headerSeen) {
            // The later export header has the same syntax; people write either by hand.
            if (line != "REGEDIT4" && line != "Windows Registry Editor Version 5.00")
                return fail(lineNo, "the file does not start with REGEDIT4");
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            // The shortest header is [x]; the size test also makes path.front() below valid.
            if (line.back() != ']' || line.size() < 3) return fail(lineNo, "bad key header");
            std::string_view path = line.substr(1, line.size() - 2);
            if (path.front() == '-') return fail(lineNo, "key deletion is not supported");
            std::vector<std::string> parts;
            for (size_t s = 0;;) {
                size_t e = path.find('\\', s);
                std::string_view part = path.substr(s, e == std::string_view::npos ? e : e - s);
                if (part.empty()) return fail(lineNo, "empty key name in path");
                parts.emplace_back(part);
                if (e == std::string_view::npos) break;
                s = e + 1;
            }
            if (!SameRegName(parts.front(), rootName)) return fail(lineNo, "key outside this root");
            current = &root;
            for (size_t p = 1; p < parts.size(); ++p)
                current = &current->SubkeyOrNew(parts[p]);
            continue;
        }
        if (!current) return fail(lineNo, "value outside any key");
        RegValue value;
        std::string_view rest = line;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() != '"' || !TakeQuoted(rest, value.name)) {
            return fail(lineNo, "bad value name");
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') return fail(lineNo, "missing '='");
        rest = Trim(rest.substr(1));
        // Hexadecimal data may go on over lines that end with a backslash.
        std::string joined(rest);
        // The test looks at `rest`, the first line, so only data that began as hex goes on.
        // Trimming each piece removes the indent that HexForm writes.
        while (!joined.empty() && joined.back() == '\\' && StartsWithNoCase(rest, "hex")) {
            joined.pop_back();
            if (++i >= lines.size()) return fail(lineNo, "continued line at end of file");
            joined += std::string(Trim(lines[i]));
        }
        if (!ParseValueData(joined, value)) return fail(lineNo, "bad value data");
        current->SetValue(std::move(value));
    }
    return root;
}

// An empty root gives the header line and a blank one, which parses back to an empty root.
std::string FormatRegistryText(const RegKey& root, const std::string& rootName) {
    std::string out = "REGEDIT4\n\n";
    FormatKey(root, rootName, true, out);
    return out;
}

} // namespace cport
