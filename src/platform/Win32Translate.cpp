#include "platform/Translate.h"

namespace cport {

// Windows has no gettext: the program's own texts are its messages, as where no catalogue is installed.
void RegisterTextDomain(const char*) {}

std::string Translate(const char* text) {
    return text;
}

} // namespace cport
