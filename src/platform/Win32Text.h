#pragma once
// UTF-8, as the engine keeps its texts, to and from the UTF-16 of the wide Win32 calls.
// Only Windows's own files include this.
#include <string>

namespace cport {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
// A Win32 error code as errno, for the calls whose contract is errno.
int ErrnoFromWin32(unsigned long error);

} // namespace cport
