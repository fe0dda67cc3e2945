#pragma once
// This computer's name as the network knows it, or "" when the system gives none.
#include <string>

namespace cport {

std::string HostName();

} // namespace cport
