#pragma once
// A private folder for one test (a TempDir), removed with everything in it afterwards, with
// paths inside it and folders made as files are written.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace cport::test {

class ScratchFolder {
public:
    ScratchFolder() : path_(dir_.Path().substr(0, dir_.Path().size() - 1)) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file, creating its folders.
    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::path p = *this / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(*this / relative, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(*this / relative); }
    // Names of the entries in a folder (the folder itself when empty).
    std::vector<std::string> List(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(relative.empty() ? path_ : *this / relative))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    TempDir dir_; // made and removed there
    std::string path_;
};

} // namespace cport::test
