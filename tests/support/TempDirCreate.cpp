// TempDir's folder on Linux: mkdtemp.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/TempDir.h"

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cport-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder's name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}
