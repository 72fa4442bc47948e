#include "common/io/fullpath.h"

#include <string>

#include "common/debug/exceptions.h"
#include "common/platform/directory.h"

namespace ZELM::Common::IO {

BasicString<char> buildFullPath(const BasicString<char>& path)
{
    std::string fullPath;
    if (!Platform::Directory::makeFullPath(path.c_str(), fullPath))
        Exceptions::throwException<Exceptions::ArgumentException>(
            "FileSystem: Cannot build full path for an invalid path argument '" + path + "'", "path");
    return BasicString<char>(fullPath.c_str());
}

} // namespace ZELM::Common::IO
