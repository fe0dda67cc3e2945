#pragma once
// The version of the programs and tools, the build's project version (one place: CMakeLists.txt).
#include <string>

namespace cport {

const char* ProgramVersion();

// "NAME VERSION\n", what every command prints for --version.
std::string VersionLine(const std::string& program);

} // namespace cport
