/*
 * Maps a regular file read-only for as long as the object lives; the mapping does not need the
 * descriptor to stay open.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/UniqueFd.h"

namespace cport {

TMappedFile::TMappedFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    found_ = true;
    // mmap refuses a length of zero, so an empty file counts as found without a mapping.
    if (st.st_size == 0) return;
    void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (p == MAP_FAILED) {
        found_ = false;
        return;
    }
    data_ = static_cast<const char*>(p);
    size_ = std::size_t(st.st_size);
}

TMappedFile::~TMappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

} // namespace cport
