#pragma once
// mac-record.csv as a test reads it, apart from the program's own parser: each line's
// fields with CSV quoting undone, the header left out.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cport::test {

inline std::vector<std::vector<std::string>> RecordFields(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields(1);
    bool quoted = false;
    const size_t header = text.find('\n');
    if (header == std::string::npos) return lines;
    for (size_t i = header + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                fields.back() += text[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            lines.push_back(fields);
            fields.assign(1, "");
        } else {
            fields.back() += c;
        }
    }
    return lines;
}

// "address event" of each line.
inline std::vector<std::string> RecordEvents(const std::string& path) {
    std::vector<std::string> events;
    for (const auto& f : RecordFields(path))
        events.push_back(f.size() > 4 ? f[3] + " " + f[4] : "?");
    return events;
}

} // namespace cport::test
