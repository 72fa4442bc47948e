// Shared by the file and directory functions: the calling thread's last error number and its
// meaning.
#pragma once

#include "common/platform/file.h"

namespace ZELM::Common::Platform::File::Detail {

void setLastErrno(int error);
FileError meaningOf(int error);

} // namespace ZELM::Common::Platform::File::Detail
