#pragma once
// TIniFile: sections of "key=value" lines in one text file. Section and key names
// ignore the letter case of a to z; blanks around names and values are dropped, and
// a value in matching quotes loses them. Each write replaces the file atomically and
// keeps every other line (comments included) as it was.
#include <cstdint>
#include <string>
#include <vector>

namespace cport {

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }

    // A missing key (or an unreadable file) gives `fallback`; a key with an empty value
    // gives the empty text. At most 2047 characters of a value are read.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // A value that is not a number gives `fallback`; "0x" starts a hexadecimal number.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t fallback) const;
    // Failing to write the file raises EComPort "Failed to store settings" with the
    // system code; so does a name or value that a line cannot hold.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

    static constexpr size_t kMaxValueLength = 2047;

private:
    std::string fileName_;
};

} // namespace cport
