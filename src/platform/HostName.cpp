/*
 * Asks the system for the host name, keeping the buffer zero-terminated.
 */
#include "platform/HostName.h"

#include <unistd.h>

namespace cport {

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

} // namespace cport
