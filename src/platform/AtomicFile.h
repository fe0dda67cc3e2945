#pragma once
// Whole-file reads and crash-safe replacement, for the settings files.
#include <string>

namespace cport {

// Replaces `path` with `content`: a temporary file beside it, fsync, rename, and an
// fsync of the folder. Returns 0 or the errno of the failing step; on failure the
// old file is untouched and no temporary file is left.
int ReplaceFileAtomically(const std::string& path, const std::string& content);

// Reads the whole file. Returns 0 or the errno (ENOENT for a missing file).
int ReadWholeFile(const std::string& path, std::string& content);

// Creates a folder and its missing parents. Returns 0 or the errno.
int MakeFolders(const std::string& path);

} // namespace cport
