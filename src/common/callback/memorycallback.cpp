/*
 * Holds the defaulted destructor of MemoryCallback, which has no steps of its own.
 */
#include "common/callback/memorycallback.h"

namespace ZELM::Common::Callback {

MemoryCallback::~MemoryCallback() = default;

} // namespace ZELM::Common::Callback
