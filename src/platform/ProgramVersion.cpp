#include "platform/ProgramVersion.h"

// Set for this file alone by the build, so that a new version recompiles one file.
#ifndef MAC_WRITER_VERSION
#error "MAC_WRITER_VERSION is set by CMakeLists.txt"
#endif

namespace cport {

const char* ProgramVersion() {
    return MAC_WRITER_VERSION;
}

std::string VersionLine(const std::string& program) {
    return program + " " + ProgramVersion() + "\n";
}

} // namespace cport
