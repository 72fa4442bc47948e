/*
 * Has the platform layer write the absolute path into a stack buffer of PATH_MAX bytes, then
 * copies it into the returned string, which outlives that buffer.
 */
#include "common/io/fullpath.h"

#include <climits>

#include "common/debug/exceptions.h"
#include "common/platform/directory.h"

namespace ZELM::Common::IO {

BasicString<char> buildFullPath(const BasicString<char>& path)
{
    char fullPath[PATH_MAX];
    if (!Platform::Directory::makeFullPath(path.c_str(), fullPath, sizeof fullPath))
        Exceptions::throwException<Exceptions::ArgumentException>(
            "FileSystem: Cannot build full path for an invalid path argument '" + path + "'", "path");
    return BasicString<char>(fullPath);
}

} // namespace ZELM::Common::IO
