// Directories and paths for the file system: create, delete, test, the working directory and
// absolute paths.
#pragma once

#include <string>

namespace ZELM::Common::Platform::Directory {

// Each failure leaves its meaning in Platform::File::lastError.
bool create(const char* name);
bool remove(const char* name);
bool exists(const char* name);

bool setCurrent(const char* path);
// The process's current directory; false when the system cannot give it.
bool getCurrent(std::string& path);

// The absolute form of path: relative paths are taken from the current directory, "." and
// ".." are resolved by name without touching the disk, and both '/' and '\\' separate
// components; the result uses '/'. False for an empty path, or when the result would not fit
// the system's path limit or the current directory is unknown.
bool makeFullPath(const char* path, std::string& fullPath);

} // namespace ZELM::Common::Platform::Directory
