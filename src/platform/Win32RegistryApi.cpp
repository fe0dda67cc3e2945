/*
 * Opens, reads, writes, lists and deletes registry keys, converting paths, names and string values
 * between UTF-8 and UTF-16 on the way. A handle filled in by RegOpen serves RegQuery, RegSet and
 * RegEnum and must be given back through RegClose, while RegKeyExists and RegRemoveTree need only
 * a parent and a path. RegSet stores strings with the terminating zero that TextOf takes off again
 * for both readers. No state is kept between calls.
 */
#include <windows.h>

#include <vector>

#include "platform/Win32RegistryApi.h"
#include "platform/Win32Text.h"

namespace cport::win32 {

namespace {

HKEY Handle(RegHandle key) {
    return reinterpret_cast<HKEY>(key);
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// A stored string loses its terminating zero (or zeros, as some writers leave them).
std::string TextOf(const std::vector<BYTE>& bytes, DWORD size) {
    // The division drops an odd last byte: 5 stored bytes are read as 2 characters.
    std::size_t chars = size / sizeof(wchar_t);
    const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
    while (chars > 0 && text[chars - 1] == L'\0')
        --chars;
    return Utf8FromWide(text, chars);
}

} // namespace

long RegOpen(RegHandle parent, const std::string& path, std::uint32_t access, bool create,
             RegHandle* result) {
    HKEY key = nullptr;
    const std::wstring wide = WideFromUtf8(path);
    // RegCreateKeyExW opens the key if it exists already, so create means open or make.
    LSTATUS r = create ? ::RegCreateKeyExW(Handle(parent), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           access, nullptr, &key, nullptr)
                       : ::RegOpenKeyExW(Handle(parent), wide.c_str(), 0, access, &key);
    *result = r == ERROR_SUCCESS ? reinterpret_cast<RegHandle>(key) : 0;
    return r;
}

long RegClose(RegHandle key) {
    return ::RegCloseKey(Handle(key));
}

bool RegKeyExists(RegHandle parent, const std::string& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(Handle(parent), WideFromUtf8(path).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

long RegQuery(RegHandle key, const std::string& name, std::uint32_t* type, std::string* data) {
    const std::wstring wide = WideFromUtf8(name);
    DWORD kind = 0, size = 0;
    LSTATUS r = ::RegQueryValueExW(Handle(key), wide.c_str(), nullptr, &kind, nullptr, &size);
    std::vector<BYTE> bytes;
    // The value may grow between the two calls: asked again until it fits.
    while (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
        // The two spare bytes keep the buffer from being empty, as a null pointer would only ask
        // for the size again. After ERROR_MORE_DATA size holds the new need: a value grown from 10
        // to 40 bytes fails with 12 and fits with 42.
        bytes.resize(size + sizeof(wchar_t));
        size = DWORD(bytes.size());
        r = ::RegQueryValueExW(Handle(key), wide.c_str(), nullptr, &kind, bytes.data(), &size);
        if (r == ERROR_SUCCESS) break;
    }
    if (r != ERROR_SUCCESS) return r;
    if (type) *type = kind;
    if (data) *data = IsText(kind) ? TextOf(bytes, size) : std::string(bytes.begin(), bytes.begin() + size);
    return ERROR_SUCCESS;
}

long RegSet(RegHandle key, const std::string& name, std::uint32_t type, const std::string& data) {
    const std::wstring wide = WideFromUtf8(name);
    if (IsText(type)) {
        const std::wstring text = WideFromUtf8(data);
        // The byte count takes in the terminating zero: "abc" is stored as (3 + 1) * 2 = 8 bytes.
        return ::RegSetValueExW(Handle(key), wide.c_str(), 0, type,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
    }
    return ::RegSetValueExW(Handle(key), wide.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                            DWORD(data.size()));
}

long RegEnum(RegHandle key, std::uint32_t index, std::string& name, std::uint32_t& type, std::string& data) {
    DWORD nameChars = 0, dataSize = 0;
    LSTATUS r = ::RegQueryInfoKeyW(Handle(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &nameChars, &dataSize, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // nameChars leaves out the terminating zero, hence the extra character; both sizes are the
    // largest among the key's values, so one pair of buffers suits whatever index is asked for.
    std::vector<wchar_t> nameBuf(nameChars + 1);
    std::vector<BYTE> bytes(dataSize + sizeof(wchar_t));
    DWORD nameLen = DWORD(nameBuf.size()), size = DWORD(bytes.size()), kind = 0;
    r = ::RegEnumValueW(Handle(key), index, nameBuf.data(), &nameLen, nullptr, &kind, bytes.data(), &size);
    // An index past the last value ends here with ERROR_NO_MORE_ITEMS, with name, type and data
    // untouched.
    if (r != ERROR_SUCCESS) return r;
    name = Utf8FromWide(nameBuf.data(), nameLen);
    type = kind;
    data = IsText(kind) ? TextOf(bytes, size) : std::string(bytes.begin(), bytes.begin() + size);
    return ERROR_SUCCESS;
}

long RegRemoveTree(RegHandle parent, const std::string& path) {
    return ::RegDeleteTreeW(Handle(parent), WideFromUtf8(path).c_str());
}

} // namespace cport::win32
