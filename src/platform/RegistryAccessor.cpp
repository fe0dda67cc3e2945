/*
 * Wraps the registry calls in an object that owns at most one open handle and closes it on
 * destruction. Both open methods go through Open, which records the result code in lastError_ and
 * returns a flag. Reads and writes act on current_, and most of their failures become EComPort
 * exceptions carrying the registry code.
 */
#include "platform/RegistryAccessor.h"

#include "platform/EComPort.h"
#include "platform/RegistryTree.h"

namespace cport {

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(HKEY root) {
    if (root == root_) return;
    // The open key belongs to the old root, so it must not remain as the base for relative names.
    CloseKey();
    root_ = root;
}

void TRegistry::CloseKey() {
    if (current_ != 0) RegCloseKey(current_);
    current_ = 0;
    currentPath_.clear();
}

bool TRegistry::Open(const std::string& key, REGSAM access, bool canCreate) {
    const bool absolute = !key.empty() && key.front() == '\\';
    // With "A\B" open, "C" leads to "A\B\C", while "\C" starts again from the root.
    const HKEY base = absolute || current_ == 0 ? root_ : current_;
    const std::string sub = absolute ? key.substr(1) : key;
    HKEY opened = 0;
    lastError_ =
        canCreate ? RegCreateKeyEx(base, sub, access, &opened) : RegOpenKeyEx(base, sub, access, &opened);
    // Returning here leaves the previous key open and its path unchanged.
    if (lastError_ != ERROR_SUCCESS) return false;
    // Worked out before CloseKey, which clears currentPath_.
    const std::string path = absolute || current_ == 0 ? sub : currentPath_ + "\\" + sub;
    CloseKey();
    current_ = opened;
    currentPath_ = path;
    return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return Open(key, access_, canCreate);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return Open(key, KEY_READ, false);
}

bool TRegistry::ValueExists(const std::string& name) const {
    // Any failure counts as absent, including a damaged file or a deleted key.
    return current_ != 0 && RegQueryValueEx(current_, name, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const std::string& name) const {
    if (current_ == 0) return "";
    std::uint32_t type = REG_NONE;
    std::string data;
    long r = RegQueryValueEx(current_, name, &type, &data);
    // Only a missing value reads as empty; a deleted key has its own code and throws.
    if (r == ERROR_FILE_NOT_FOUND) return "";
    if (r != ERROR_SUCCESS) throw EComPort(CError_RegError, int(r));
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw EComPort(CError_RegError, ERROR_INVALID_PARAMETER);
    return data;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    std::uint32_t type = REG_NONE;
    std::string data;
    // Without an open key the call is skipped and reported as ERROR_INVALID_HANDLE, unlike
    // ReadString, which returns empty text.
    long r = current_ == 0 ? long(ERROR_INVALID_HANDLE) : RegQueryValueEx(current_, name, &type, &data);
    if (r != ERROR_SUCCESS) throw EComPort(CError_RegError, int(r));
    if (type != REG_DWORD || data.size() != 4) throw EComPort(CError_RegError, ERROR_INVALID_PARAMETER);
    return std::int32_t(DwordOf(data));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    long r = current_ == 0 ? long(ERROR_INVALID_HANDLE) : RegSetValueEx(current_, name, REG_SZ, value);
    if (r != ERROR_SUCCESS) throw EComPort(CError_RegError, int(r));
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    long r = current_ == 0 ? long(ERROR_INVALID_HANDLE)
                           : RegSetValueEx(current_, name, REG_DWORD, DwordBytes(std::uint32_t(value)));
    if (r != ERROR_SUCCESS) throw EComPort(CError_RegError, int(r));
}

} // namespace cport
