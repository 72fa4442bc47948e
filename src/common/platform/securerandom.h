// The kernel's secure random source, for the library's own sources (not exported).
#pragma once

#include <cstddef>

namespace ZELM::Common::Platform {

// Fills size bytes from the kernel's secure source; false when the source failed (the
// buffer's contents are then undefined and must not be used).
bool fillSecureRandom(void* buffer, std::size_t size);

} // namespace ZELM::Common::Platform
