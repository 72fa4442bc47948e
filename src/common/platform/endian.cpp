// The platform's byte order.
#include "common/platform/endian.h"

#include <bit>

namespace ZELM::Common::Platform {

static_assert(std::endian::native == std::endian::little, "the stored formats assume a little-endian platform");

Endian::Endiness Endian::getSystemEncoding()
{
    // The check above stops the build on any other byte order, so a constant is enough.
    return ENDIAN_LITTLE;
}

} // namespace ZELM::Common::Platform
