// The request handlers of breakpoints, holding and stepping.
#pragma once

#include <cstdint>

#include "common/debugger/server.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

// The handler of a breakpoint request identifier, or null for the other identifiers.
Network::Message::MessageHandler* createBreakpointHandler(Server* server, std::uint32_t messageID,
                                                          const SharedPtr<Memory::Allocator>& allocator);

} // namespace ZELM::Common::Debugger
