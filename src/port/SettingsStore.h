#pragma once
// Where a port's settings are kept: a registry key or a section of an INI file.
#include <string>

namespace cport {

class TRegistry;

// Any value other than ssRegistry is taken as ssIniFile (the fixed underlying type
// keeps such values valid).
enum SettingsStore : int { ssRegistry = 0, ssIniFile = 1 };

// Opens (creating it) the key <path minus its first segment>\<keyName>. The first
// segment of `path` names the root: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER in any
// letter case; another name keeps the accessor's root. Without any "\" nothing is
// opened; with nothing after the first "\" the key is <keyName> right below the root.
// Whether the open succeeded is left to the reads and writes that follow, except that
// a damaged registry file raises "Registry error" here, so it is never taken for an
// empty key.
void OpenSettingsKey(TRegistry& registry, const std::string& path, const std::string& keyName);

} // namespace cport
