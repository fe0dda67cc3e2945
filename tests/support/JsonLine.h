#pragma once
// One JSON line of mac-station (a flat object) as a test reads it, apart from the program's
// own writer: its fields by name, strings unescaped into UTF-8, other values as written.
// A line that is not such an object, or a string that is not valid JSON text (a raw control
// character, a byte that is not UTF-8, a bad escape), gives no fields at all.
#include <map>
#include <string>

#include "platform/TextEncoding.h"

namespace cport::test {

inline std::map<std::string, std::string> JsonFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    size_t i = 0;
    auto space = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    auto hex4 = [&](unsigned& code) {
        if (i + 4 > line.size()) return false;
        code = unsigned(std::stoul(line.substr(i, 4), nullptr, 16));
        i += 4;
        return true;
    };
    auto utf8 = [](std::string& out, unsigned c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    auto string = [&](std::string& out) {
        if (i >= line.size() || line[i] != '"') return false;
        for (++i; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == '"') {
                ++i;
                return IsUtf8(out);
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (++i >= line.size()) return false;
            const char e = line[i];
            const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (simple.find(e) != std::string::npos) {
                out += meant[simple.find(e)];
                continue;
            }
            if (e != 'u') return false;
            ++i;
            unsigned code;
            if (!hex4(code)) return false;
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low;
                if (line.compare(i, 2, "\\u") != 0) return false;
                i += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8(out, code);
            --i;
        }
        return false;
    };
    space();
    if (i >= line.size() || line[i++] != '{') return {};
    for (;;) {
        space();
        std::string name, value;
        if (!string(name)) return {};
        space();
        if (i >= line.size() || line[i++] != ':') return {};
        space();
        if (i < line.size() && line[i] == '"') {
            if (!string(value)) return {};
        } else {
            const size_t end = line.find_first_of(",}", i);
            if (end == std::string::npos) return {};
            value = line.substr(i, end - i);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            i = end;
        }
        fields[name] = value;
        space();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}') return fields;
        return {};
    }
}

// A field's value, "-" when the line has none (or is not a JSON object).
inline std::string JsonField(const std::string& line, const std::string& name) {
    const auto fields = JsonFields(line);
    const auto it = fields.find(name);
    return it == fields.end() ? "-" : it->second;
}

} // namespace cport::test
