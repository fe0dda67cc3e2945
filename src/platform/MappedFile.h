#pragma once
// A regular file mapped for reading as it is on disk: searched in place, never copied.
#include <cstddef>
#include <string>
#include <string_view>

namespace cport {

class TMappedFile {
public:
    explicit TMappedFile(const std::string& path);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    // A regular file was there and could be mapped (an empty one too).
    bool Found() const { return found_; }
    std::string_view Text() const { return {data_ ? data_ : "", size_}; }

private:
    bool found_ = false;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace cport
