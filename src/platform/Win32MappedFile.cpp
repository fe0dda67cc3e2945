// MappedFile.h on Windows: a read-only view of a file mapping; the handles can go once the
// view holds the file.
#include <windows.h>

#include "platform/MappedFile.h"
#include "platform/Win32Text.h"

namespace cport {

// Maps a whole disk file for reading for as long as the object lives. A path that cannot be
// opened, is not a disk file or fails to map leaves the object without a view.
TMappedFile::TMappedFile(const std::string& path) {
    HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size)) {
        found_ = true;
        // Windows refuses to map an empty file, so one counts as found but has no data.
        if (size.QuadPart > 0) {
            HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
            if (mapping) ::CloseHandle(mapping);
            if (view) {
                data_ = static_cast<const char*>(view);
                size_ = std::size_t(size.QuadPart);
            } else {
                // The file exists but its content cannot be reached, so it must not pass for an
                // empty one.
                found_ = false;
            }
        }
    }
    ::CloseHandle(file);
}

TMappedFile::~TMappedFile() {
    if (data_) ::UnmapViewOfFile(data_);
}

} // namespace cport
