/*
 * Gives a threaded object exit code -1 until its run ends.
 */
#include "common/threading/threaded.h"

namespace ZELM::Common::Threading {

Threaded::Threaded() : mExitCode(-1) {}

Threaded::~Threaded() = default;

} // namespace ZELM::Common::Threading
