// TempDir on Windows, which has no mkdtemp: a new folder of a random name, made or refused whole.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/TempDir.h"

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    // CreateDirectoryW fails when the name already exists, so success proves the folder is new; a
    // failure draws another random number, up to 100 times.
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

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do;
    // what cannot be deleted stays behind silently.
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps Windows from turning "\n" into "\r\n".
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed open also leaves the stream failed, so this one check covers both steps.
    if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
