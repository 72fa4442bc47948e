// The request handlers of breakpoints, holding and stepping, and the check they share.
#pragma once

#include <cstdint>

#include "common/debugger/server.h"
#include "common/network/message/dispatcher.h"
#include "debuggertext.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;

// The handler of a breakpoint request identifier, or null for the other identifiers.
Network::Message::MessageHandler* createBreakpointHandler(Server* server, std::uint32_t messageID,
                                                          const SharedPtr<Memory::Allocator>& allocator);

namespace HandlerSupport {

// The checks of the breakpoint requests: the module, that this client holds it, and the
// breakpoint instance. Returns 0 when they pass, else the code, and fills module and
// breakpoint as found.
std::uint8_t checkBreakpoint(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t breakpointID,
                             Module*& module, BreakpointInstance*& breakpoint);

// "Client (computerName, userName) tried to <action> from module (<label>: name, version: n".
DebuggerText::Text moduleHead(ClientInfo* client, const char* action, const char* label, const Module* module);

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
