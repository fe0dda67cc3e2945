#pragma once
// The registry: keys with typed values under two roots, each root kept in one REGEDIT4
// file, "<folder>/HKEY_CURRENT_USER.reg" and "<folder>/HKEY_LOCAL_MACHINE.reg". The
// folder is $XDG_CONFIG_HOME/mac-writer (default ~/.config/mac-writer). Every call
// reads the file afresh, and every change replaces it atomically, so other processes
// and hand edits are seen. A damaged file fails every call on its root with
// ERROR_BADDB and is never overwritten.
//
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM is read-only and computed when it is
// opened: one REG_SZ per real serial port found in sysfs, holding its stable path under
// /dev/serial when udev made one (an adapter keeps it when it comes back with a new number),
// else its device path.
//
// Results are Windows error codes. Calls may come from any thread.
#include <cstdint>
#include <string>

#include "platform/WinErrorCodes.h"

namespace cport {

using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

using REGSAM = std::uint32_t;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens an existing key below `key` (a root or an open key); `subKey` may be empty.
long RegOpenKeyEx(HKEY key, const std::string& subKey, REGSAM access, HKEY* result);
// Opens a key, creating it and its missing parents first.
long RegCreateKeyEx(HKEY key, const std::string& subKey, REGSAM access, HKEY* result);
long RegCloseKey(HKEY key);

// Strings come without a terminating zero; a REG_DWORD as its four bytes.
long RegQueryValueEx(HKEY key, const std::string& name, std::uint32_t* type, std::string* data);
long RegSetValueEx(HKEY key, const std::string& name, std::uint32_t type, const std::string& data);

// The value at `index`, in the buffers given. Sizes are in bytes: on entry the room in
// the buffer; on return the name's length without its zero and the data's length, with
// a string's terminating zero. ERROR_MORE_DATA when either does not fit.
long RegEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* dataSize);

// Where the root files live; tests point it elsewhere. Empty restores the default.
void SetRegistryFolder(const std::string& folder);
std::string RegistryFolder();
// Why a root's file cannot be read, for messages: "<file>: line N: why" for a damaged
// file, "<file>: <system reason>" for an unreadable one; empty when it reads (or is absent).
std::string RegistryFileProblem(HKEY root);
// The sysfs mount the serial port key reads ("/sys"); tests give a fake tree.
void SetSysfsRoot(const std::string& root);
std::string SysfsRoot();

} // namespace cport
