// Start-up and shut-down of the network layer; the host calls them, the library never does.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Network {

// Starts the socket layer asking for version 2.2; false when it fails or grants another version.
// Logs the granted versions as DbgMsg through the reporter "Common".
ZELM_COMMON_API bool InitializeNetwork();
// Stops the socket layer once; calls are not counted.
ZELM_COMMON_API void CloseNetwork();

} // namespace ZELM::Common::Network
