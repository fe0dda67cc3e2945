#pragma once
// The real Windows registry, reached through the wide Win32 calls, in types that do not
// clash with the engine's own registry names (windows.h makes macros of those). Handles
// are the registry's own; results are Windows error codes; texts are UTF-8.
#include <cstdint>
#include <string>

namespace cport::win32 {

using RegHandle = std::uintptr_t;

long RegOpen(RegHandle parent, const std::string& path, std::uint32_t access, bool create, RegHandle* result);
long RegClose(RegHandle key);
bool RegKeyExists(RegHandle parent, const std::string& path);
// Strings as UTF-8 without their terminating zero, other types as their bytes.
long RegQuery(RegHandle key, const std::string& name, std::uint32_t* type, std::string* data);
long RegSet(RegHandle key, const std::string& name, std::uint32_t type, const std::string& data);
long RegEnum(RegHandle key, std::uint32_t index, std::string& name, std::uint32_t& type, std::string& data);
long RegRemoveTree(RegHandle parent, const std::string& path);

} // namespace cport::win32
