// The registry on Windows: the real one. The program's keys sit where the design puts
// them, most under HKEY_LOCAL_MACHINE, which an operator who is not an administrator
// cannot write: such a key is then kept under HKEY_CURRENT_USER at the same path, starting
// as a copy of the machine's values, and from then on that copy wins for this user, read
// and written. HARDWARE\DEVICEMAP\SERIALCOMM is always the machine's own, read-only.
//
// A folder set for the tests roots both at a key of their own under HKEY_CURRENT_USER
// (removed when the folder is set again), so tests never touch the user's settings.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Registry.h"
#include "platform/RegistryTree.h"
#include "platform/Win32Registry.h"
#include "platform/Win32RegistryApi.h"

namespace cport {

namespace {

struct KeyInfo {
    HKEY root;        // the root as the caller named it
    std::string path; // below it, "\"-separated
    REGSAM access;
    bool serialComm;
};

struct RegistryState {
    std::mutex mutex;
    std::map<HKEY, KeyInfo> handles;
    std::string folder;
    std::string testBase; // below HKEY_CURRENT_USER, when a folder is set
    bool machineReadOnly = false;
    std::string sysfsRoot = "/sys";
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

bool IsRoot(HKEY key) {
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\\" + b;
}

// Leading, trailing and doubled separators as the file registry reads them.
std::string Normal(const std::string& path) {
    std::string out;
    for (const std::string& part : SplitRegPath(path))
        out = Join(out, part);
    return out;
}

bool IsSerialCommPath(HKEY root, const std::string& path) {
    const auto parts = SplitRegPath(path);
    return root == HKEY_LOCAL_MACHINE && parts.size() >= 3 && SameRegName(parts[0], "HARDWARE") &&
           SameRegName(parts[1], "DEVICEMAP") && SameRegName(parts[2], "SERIALCOMM");
}

// Where a root's path is in the real registry: its root key and the path below it.
win32::RegHandle RealRoot(const RegistryState& s, HKEY root, std::string& path) {
    if (s.testBase.empty()) return root;
    path =
        Join(Join(s.testBase, root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"), path);
    return HKEY_CURRENT_USER;
}

win32::RegHandle UserRoot(const RegistryState& s, std::string& path) {
    return RealRoot(s, HKEY_CURRENT_USER, path);
}

long CopyValues(win32::RegHandle from, win32::RegHandle to) {
    for (std::uint32_t i = 0;; ++i) {
        std::string name, data;
        std::uint32_t type = 0;
        long r = win32::RegEnum(from, i, name, type, data);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        if ((r = win32::RegSet(to, name, type, data)) != ERROR_SUCCESS) return r;
    }
}

long OpenMachineKey(RegistryState& s, const std::string& path, REGSAM access, bool create,
                    win32::RegHandle* real) {
    const bool writes = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    std::string userPath = path;
    win32::RegHandle user = UserRoot(s, userPath);
    // This user's copy wins once there is one.
    if (win32::RegKeyExists(user, userPath)) return win32::RegOpen(user, userPath, access, create, real);
    std::string machinePath = path;
    win32::RegHandle machine = RealRoot(s, HKEY_LOCAL_MACHINE, machinePath);
    if (!writes) return win32::RegOpen(machine, machinePath, access, false, real);
    long r = s.machineReadOnly ? long(ERROR_ACCESS_DENIED)
                               : win32::RegOpen(machine, machinePath, access, create, real);
    if (r != ERROR_ACCESS_DENIED) return r;
    // Not an administrator: the key goes to this user, with what the machine had in it.
    win32::RegHandle source = 0;
    const bool hadMachineKey =
        win32::RegOpen(machine, machinePath, KEY_READ, false, &source) == ERROR_SUCCESS;
    if (!hadMachineKey && !create) return ERROR_FILE_NOT_FOUND;
    r = win32::RegOpen(user, userPath, access | KEY_SET_VALUE, true, real);
    if (r == ERROR_SUCCESS && hadMachineKey) r = CopyValues(source, *real);
    if (hadMachineKey) win32::RegClose(source);
    if (r != ERROR_SUCCESS && *real) {
        win32::RegClose(*real);
        *real = 0;
    }
    return r;
}

long OpenOrCreate(HKEY key, const std::string& subKey, REGSAM access, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    KeyInfo info{key, "", access, false};
    if (!IsRoot(key)) {
        auto it = s.handles.find(key);
        if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
        info.root = it->second.root;
        info.path = it->second.path;
    }
    info.path = Normal(Join(info.path, subKey));
    for (char c : info.path)
        if (c == '\r' || c == '\n') return ERROR_INVALID_PARAMETER;
    info.serialComm = IsSerialCommPath(info.root, info.path);
    const bool writes = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    win32::RegHandle real = 0;
    long r;
    if (info.serialComm) {
        if (create && writes) return ERROR_ACCESS_DENIED;
        r = win32::RegOpen(HKEY_LOCAL_MACHINE, info.path, KEY_READ, false, &real);
        info.access = KEY_READ;
    } else if (info.root == HKEY_LOCAL_MACHINE) {
        r = OpenMachineKey(s, info.path, access, create, &real);
    } else {
        std::string path = info.path;
        win32::RegHandle root = UserRoot(s, path);
        r = win32::RegOpen(root, path, access, create, &real);
    }
    if (r != ERROR_SUCCESS) return r;
    *result = real;
    s.handles[real] = std::move(info);
    return ERROR_SUCCESS;
}

// The real handle of an open key, or of a root as the tests may have moved it.
long RealKey(RegistryState& s, HKEY key, REGSAM needs, win32::RegHandle& real, bool& opened) {
    opened = false;
    if (IsRoot(key)) {
        std::string path;
        win32::RegHandle root = RealRoot(s, key, path);
        if (path.empty()) {
            real = root;
            return ERROR_SUCCESS;
        }
        opened = true;
        return win32::RegOpen(root, path, KEY_READ | needs, true, &real);
    }
    auto it = s.handles.find(key);
    if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
    if (needs & ~it->second.access) return ERROR_ACCESS_DENIED;
    real = key;
    return ERROR_SUCCESS;
}

} // namespace

long RegOpenKeyEx(HKEY key, const std::string& subKey, REGSAM access, HKEY* result) {
    return OpenOrCreate(key, subKey, access, result, false);
}

long RegCreateKeyEx(HKEY key, const std::string& subKey, REGSAM access, HKEY* result) {
    return OpenOrCreate(key, subKey, access, result, true);
}

long RegCloseKey(HKEY key) {
    if (IsRoot(key)) return ERROR_SUCCESS;
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.handles.erase(key)) return ERROR_INVALID_HANDLE;
    return win32::RegClose(key);
}

long RegQueryValueEx(HKEY key, const std::string& name, std::uint32_t* type, std::string* data) {
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    win32::RegHandle real;
    bool opened;
    if (long r = RealKey(s, key, 0, real, opened)) return r;
    long r = win32::RegQuery(real, name, type, data);
    if (opened) win32::RegClose(real);
    return r;
}

long RegSetValueEx(HKEY key, const std::string& name, std::uint32_t type, const std::string& data) {
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        (type == REG_DWORD && data.size() != 4))
        return ERROR_INVALID_PARAMETER;
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    if (key == HKEY_LOCAL_MACHINE && s.machineReadOnly) return ERROR_ACCESS_DENIED;
    win32::RegHandle real;
    bool opened;
    if (long r = RealKey(s, key, KEY_SET_VALUE, real, opened)) return r;
    long r = win32::RegSet(real, name, type, data);
    if (opened) win32::RegClose(real);
    return r;
}

long RegEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* dataSize) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    RegistryState& s = State();
    std::string valueName, bytes;
    std::uint32_t kind = 0;
    {
        std::lock_guard lock(s.mutex);
        win32::RegHandle real;
        bool opened;
        if (long r = RealKey(s, key, 0, real, opened)) return r;
        long r = win32::RegEnum(real, index, valueName, kind, bytes);
        if (opened) win32::RegClose(real);
        if (r != ERROR_SUCCESS) return r;
    }
    return EnumValueOut({valueName, kind, bytes}, name, nameSize, type, data, dataSize);
}

void SetRegistryFolder(const std::string& folder) {
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.testBase.empty()) win32::RegRemoveTree(HKEY_CURRENT_USER, s.testBase);
    s.folder = folder;
    s.testBase.clear();
    s.machineReadOnly = false;
    if (folder.empty()) return;
    std::string name;
    for (char c : folder)
        name.push_back(c == '\\' || c == '/' || c == ':' ? '_' : c);
    s.testBase = "Software\\mac-writer-tests\\" + name;
}

std::string RegistryFolder() {
    std::lock_guard lock(State().mutex);
    return State().folder;
}

// The registry has no file of ours to be damaged.
std::string RegistryFileProblem(HKEY) {
    return "";
}

void SetSysfsRoot(const std::string& root) {
    std::lock_guard lock(State().mutex);
    State().sysfsRoot = root.empty() ? "/sys" : root;
}

std::string SysfsRoot() {
    std::lock_guard lock(State().mutex);
    return State().sysfsRoot;
}

void SetMachineKeysReadOnly(bool readOnly) {
    std::lock_guard lock(State().mutex);
    State().machineReadOnly = readOnly;
}

} // namespace cport
