// Directories and paths for the file system: create, delete, test, the working directory and
// absolute paths.
#pragma once

#include <cstddef>

namespace ZELM::Common::Platform::Directory {

// Each failure leaves its meaning in Platform::File::lastError.
bool create(const char* name);
bool remove(const char* name);
bool exists(const char* name);

bool setCurrent(const char* path);
// The process's current directory; false when the system cannot give it.
// The working directory into buffer (size bytes with the terminating zero).
bool getCurrent(char* buffer, std::size_t size);

// The absolute form of path: relative paths are taken from the current directory, "." and
// ".." are resolved by name without touching the disk, and both '/' and '\\' separate
// components; the result uses '/'. False for an empty path, or when the result would not fit
// the system's path limit or the current directory is unknown.
// The absolute form of path, with "." and ".." resolved by name, into fullPath (size bytes
// with the terminating zero); false (ENAMETOOLONG) when it does not fit or reaches PATH_MAX.
bool makeFullPath(const char* path, char* fullPath, std::size_t size);

} // namespace ZELM::Common::Platform::Directory
