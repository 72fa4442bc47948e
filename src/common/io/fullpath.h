// The absolute path of a name, shared by the file stream's reports and the file system.
#pragma once

#include "common/string.h"

namespace ZELM::Common::IO {

// Relative names are taken from the current working directory. Throws ArgumentException
// ("FileSystem: Cannot build full path ...", argument "path") when none can be made.
BasicString<char> buildFullPath(const BasicString<char>& path);

} // namespace ZELM::Common::IO
