#pragma once
// TRegistry: one open key at a time below a chosen root, with typed reads and writes.
// Failures of reads and writes raise EComPort "Registry error" with the registry's
// result code; opening reports success instead.
#include <cstdint>
#include <string>

#include "platform/Registry.h"

namespace cport {

class TRegistry {
public:
    TRegistry() = default; // root HKEY_CURRENT_USER, full access
    explicit TRegistry(REGSAM access) : access_(access) {}
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return root_; }
    void SetRootKey(HKEY root); // closes the open key
    HKEY CurrentKey() const { return current_; }
    const std::string& CurrentPath() const { return currentPath_; }
    // The result of the last open, ERROR_SUCCESS after a successful one.
    long LastError() const { return lastError_; }

    // A key starting with "\" is taken from the root, any other below the open key
    // (or the root when none is open). On success the new key replaces the open one.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();

    bool ValueExists(const std::string& name) const;
    // A missing value, or no open key, reads as the empty text; another type than a
    // string fails.
    std::string ReadString(const std::string& name) const;
    // A missing value, or one that is not a 32-bit number, fails.
    std::int32_t ReadInteger(const std::string& name) const;
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, std::int32_t value);

private:
    bool Open(const std::string& key, REGSAM access, bool canCreate);

    REGSAM access_ = KEY_ALL_ACCESS;
    HKEY root_ = HKEY_CURRENT_USER;
    HKEY current_ = 0;
    std::string currentPath_;
    long lastError_ = ERROR_SUCCESS;
};

} // namespace cport
