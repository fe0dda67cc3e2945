/*
 * Gives the process a private runtime folder when the environment names none, reusing one from an
 * earlier run.
 */
#include "platform/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace cport {

std::string ProvideRuntimeDir(const std::string& program) {
    if (std::getenv("XDG_RUNTIME_DIR")) return "";
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    if (path.back() != '/') path += '/';
    path += program + "-runtime-" + std::to_string(::getuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st {};
    // An existing folder gets here too, so it is checked as well; lstat does not follow a symbolic
    // link, which then fails the folder test.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return "";
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    return path;
}

} // namespace cport
