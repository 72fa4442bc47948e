/*
 * Defines the defaulted destructors of both reference-counting bases out of line.
 */
#include "common/utility/referencecounted.h"

namespace ZELM::Common {

ReferenceCounted::~ReferenceCounted() = default;

LockedReferenceCounted::~LockedReferenceCounted() = default;

} // namespace ZELM::Common
