/*
 * Serves registry calls from text files, with one table of open handles behind a mutex. A call
 * resolves its handle to a root and a path, parses that root's file into a temporary tree and
 * looks the path up there; changes go through one cycle of load, edit and replace. The serial port
 * key takes another route: its values are gathered at opening and then read from the handle.
 * Helpers that take the state expect the mutex to be held; it is not recursive, so they must not
 * call the public functions.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/RegistryTree.h"
#include "platform/SysfsSerialPorts.h"

namespace cport {

namespace {

// An open key is stored as names, since each call builds its own tree and a pointer into one would
// dangle once the call returns.
struct KeyHandle {
    HKEY root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
    bool computed = false;          // the serial port key
    std::vector<RegValue> snapshot; // its values, taken when opened
};

struct RegistryState {
    std::mutex mutex;
    std::map<HKEY, KeyHandle> handles;
    HKEY nextHandle = 1;
    std::string folder;
    std::string sysfsRoot = "/sys";
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

bool IsRoot(HKEY key) {
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

const char* RootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// A relative or empty XDG_CONFIG_HOME is passed over. An unset or empty HOME falls back to the
// password entry, and to /tmp when the user has none.
std::string DefaultFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/mac-writer";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/mac-writer";
}

std::string FolderLocked(RegistryState& s) {
    return s.folder.empty() ? DefaultFolder() : s.folder;
}

std::string RootFile(RegistryState& s, HKEY root) {
    return FolderLocked(s) + "/" + RootName(root) + ".reg";
}

long FromErrno(int err, bool writing) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

// An absent file is an empty root and not an error, so the first change can create it. On failure
// `tree` is left as it was.
long LoadRoot(RegistryState& s, HKEY root, RegKey& tree) {
    std::string text;
    int err = ReadWholeFile(RootFile(s, root), text);
    if (err == ENOENT || err == ENOTDIR) {
        tree = RegKey{};
        tree.name = RootName(root);
        return ERROR_SUCCESS;
    }
    if (err != 0) return FromErrno(err, false);
    auto parsed = ParseRegistryText(text, RootName(root), nullptr);
    if (!parsed) return ERROR_BADDB;
    tree = std::move(*parsed);
    return ERROR_SUCCESS;
}

// Loads the root, lets `change` edit it and writes it back, holding a lock on the
// folder meanwhile so that two programs editing one root never lose each other's change.
template <typename F> long ModifyRoot(RegistryState& s, HKEY root, F&& change) {
    const std::string folder = FolderLocked(s);
    if (int err = MakeFolders(folder)) return FromErrno(err, true);
    // The lock is on the folder because each change replaces the root file, and a lock on the old
    // file would not hold off a program that opens the new one.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return FromErrno(errno, true);
    while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    RegKey tree;
    // Loading must come after locking, or a change another program wrote in between would be
    // overwritten. A failure here or in `change` skips the write, so the file stays as it was.
    long result = LoadRoot(s, root, tree);
    if (result == ERROR_SUCCESS) result = change(tree);
    if (result == ERROR_SUCCESS) {
        int err = ReplaceFileAtomically(RootFile(s, root), FormatRegistryText(tree, RootName(root)));
        if (err != 0) result = FromErrno(err, true);
    }
    ::close(dir); // releases the lock
    return result;
}

// An empty path gives the top of the tree. The pointer reaches into `tree` and lasts no longer
// than it does.
RegKey* FindKey(RegKey& tree, const std::vector<std::string>& path) {
    RegKey* key = &tree;
    for (const std::string& part : path)
        if (!(key = key->FindSubkey(part))) return nullptr;
    return key;
}

// The serial port key, or with `orBelow` also any path inside it.
bool IsSerialCommKey(HKEY root, const std::vector<std::string>& path, bool orBelow = false) {
    return root == HKEY_LOCAL_MACHINE && (path.size() == 3 || (orBelow && path.size() > 3)) &&
           SameRegName(path[0], "HARDWARE") && SameRegName(path[1], "DEVICEMAP") &&
           SameRegName(path[2], "SERIALCOMM");
}

// The file is read line by line, and quoted names have no escape for line breaks. The explicit
// length 3 keeps the zero in the set; without it the text would end there.
bool ValidName(const std::string& name) {
    return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The root and full path that `subKey` below `key` names.
long Resolve(RegistryState& s, HKEY key, const std::string& subKey, HKEY& root,
             std::vector<std::string>& path, bool& belowComputed) {
    // Describes the handle passed in, not the resulting path; with an empty `subKey` it therefore
    // says whether the key itself is the computed one.
    belowComputed = false;
    if (IsRoot(key)) {
        root = key;
        path.clear();
    } else {
        auto it = s.handles.find(key);
        if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
        root = it->second.root;
        path = it->second.path;
        belowComputed = it->second.computed;
    }
    // A handle on Software\A with the subkey B\C gives the four parts Software, A, B and C.
    for (std::string& part : SplitRegPath(subKey))
        path.push_back(std::move(part));
    return ERROR_SUCCESS;
}

// Ids count up from 1 and are not reused after closing; 0 is left to mean no key.
HKEY AddHandle(RegistryState& s, KeyHandle handle) {
    HKEY id = s.nextHandle++;
    s.handles.emplace(id, std::move(handle));
    return id;
}

// Taking the values now keeps the indexes of RegEnumValue steady while ports come and go; a fresh
// scan needs a new open. A missing sysfs tree means the key does not exist, while a scan that
// finds no ports opens an empty key.
long OpenComputed(RegistryState& s, REGSAM access, std::vector<std::string> path, HKEY* result) {
    std::vector<SysfsSerialPort> ports;
    int err = ScanSysfsSerialPorts(s.sysfsRoot, ports);
    if (err == ENOENT || err == ENOTDIR) return ERROR_FILE_NOT_FOUND;
    if (err != 0) return FromErrno(err, false);
    KeyHandle handle{HKEY_LOCAL_MACHINE, std::move(path), access, true, {}};
    for (const auto& port : ports)
        handle.snapshot.push_back(
            {port.name, REG_SZ, port.stablePath.empty() ? port.devicePath : port.stablePath});
    *result = AddHandle(s, std::move(handle));
    return ERROR_SUCCESS;
}

long OpenOrCreate(HKEY key, const std::string& subKey, REGSAM access, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    HKEY root;
    std::vector<std::string> path;
    bool belowComputed;
    if (long r = Resolve(s, key, subKey, root, path, belowComputed)) return r;
    const bool wantsWrite = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    // A create call is refused here only if it asks for write rights: KEY_READ (0x20019) shares no
    // bit with the mask 0x6 and opens, KEY_ALL_ACCESS (0xF003F) does not. A plain open passes with
    // either, since RegSetValueEx refuses computed keys itself.
    if (IsSerialCommKey(root, path))
        return create && wantsWrite ? ERROR_ACCESS_DENIED : OpenComputed(s, access, path, result);
    if (belowComputed || IsSerialCommKey(root, path, true))
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;

    RegKey tree;
    if (long r = LoadRoot(s, root, tree)) return r;
    if (!FindKey(tree, path)) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        for (const std::string& part : path)
            if (!ValidName(part)) return ERROR_INVALID_PARAMETER;
        // ModifyRoot hands over a freshly loaded tree, not the one searched above, so some of
        // these keys may exist by now; SubkeyOrNew takes those as they are.
        long r = ModifyRoot(s, root, [&](RegKey& current) {
            RegKey* k = &current;
            for (const std::string& part : path)
                k = &k->SubkeyOrNew(part);
            return long(ERROR_SUCCESS);
        });
        if (r != ERROR_SUCCESS) return r;
    }
    *result = AddHandle(s, KeyHandle{root, std::move(path), access, false, {}});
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
    return s.handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

long RegQueryValueEx(HKEY key, const std::string& name, std::uint32_t* type, std::string* data) {
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    HKEY root;
    std::vector<std::string> path;
    bool computed;
    if (long r = Resolve(s, key, "", root, path, computed)) return r;
    const RegValue* value = nullptr;
    // Declared outside the branch that fills it, because `value` may point into it until the end.
    RegKey tree;
    if (computed) {
        for (const RegValue& v : s.handles[key].snapshot)
            if (SameRegName(v.name, name)) value = &v;
    } else {
        if (long r = LoadRoot(s, root, tree)) return r;
        const RegKey* k = FindKey(tree, path);
        if (!k) return ERROR_KEY_DELETED;
        value = k->FindValue(name);
    }
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    if (data) *data = value->data;
    return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, const std::string& name, std::uint32_t type, const std::string& data) {
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    HKEY root;
    std::vector<std::string> path;
    bool computed;
    if (long r = Resolve(s, key, "", root, path, computed)) return r;
    // Roots have no handle entry and no access mask. IsRoot is tested first, so the map is indexed
    // only with a handle that Resolve has found and operator[] adds nothing.
    if (computed || (!IsRoot(key) && !(s.handles[key].access & KEY_SET_VALUE))) return ERROR_ACCESS_DENIED;
    if (!ValidName(name) || (type == REG_DWORD && data.size() != 4)) return ERROR_INVALID_PARAMETER;
    return ModifyRoot(s, root, [&](RegKey& tree) {
        RegKey* k = FindKey(tree, path);
        // Another process may have removed the key since it was opened; the error keeps ModifyRoot
        // from writing.
        if (!k) return long(ERROR_KEY_DELETED);
        k->SetValue({name, type, data});
        return long(ERROR_SUCCESS);
    });
}

long RegEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize, std::uint32_t* type,
                  std::uint8_t* data, std::uint32_t* dataSize) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    RegistryState& s = State();
    std::lock_guard lock(s.mutex);
    HKEY root;
    std::vector<std::string> path;
    bool computed;
    if (long r = Resolve(s, key, "", root, path, computed)) return r;
    std::vector<RegValue> values;
    if (computed) {
        values = s.handles[key].snapshot;
    } else {
        RegKey tree;
        if (long r = LoadRoot(s, root, tree)) return r;
        const RegKey* k = FindKey(tree, path);
        if (!k) return ERROR_KEY_DELETED;
        values = k->values;
    }
    // The index counts through the values as they stand in this call, and passing the last one is
    // how a caller's loop ends.
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    return EnumValueOut(values[index], name, nameSize, type, data, dataSize);
}

// Open handles store no folder, so their next call already goes to the new one.
void SetRegistryFolder(const std::string& folder) {
    std::lock_guard lock(State().mutex);
    State().folder = folder;
}

std::string RegistryFolder() {
    std::lock_guard lock(State().mutex);
    return FolderLocked(State());
}

std::string RegistryFileProblem(HKEY root) {
    if (!IsRoot(root)) return "";
    std::string file;
    {
        // The mutex guards the shared folder name alone; reading and parsing below work on local
        // data.
        std::lock_guard lock(State().mutex);
        file = RootFile(State(), root);
    }
    file = std::filesystem::path(file).lexically_normal().string();
    std::string text;
    const int err = ReadWholeFile(file, text);
    if (err == ENOENT || err == ENOTDIR) return "";
    if (err != 0) return file + ": " + std::strerror(err);
    std::string why;
    if (ParseRegistryText(text, RootName(root), &why)) return "";
    return file + ": " + why;
}

// Takes effect when the serial port key is next opened; handles already open keep their snapshot.
void SetSysfsRoot(const std::string& root) {
    std::lock_guard lock(State().mutex);
    State().sysfsRoot = root.empty() ? "/sys" : root;
}

std::string SysfsRoot() {
    std::lock_guard lock(State().mutex);
    return State().sysfsRoot;
}

} // namespace cport
