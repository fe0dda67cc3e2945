// TempDir's folder on Windows, which has no mkdtemp: a new folder of a random name, made or refused whole.
#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "support/TempDir.h"

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            base / ("cport-" + std::to_string(random()) + "-" + std::to_string(::GetCurrentProcessId()));
        if (::CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
            path_ = candidate.generic_string() + "/";
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}
