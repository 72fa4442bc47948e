/*
 * Turns a message identifier into a newly built handler for a breakpoint, continue or step
 * request. It keeps no state: two calls with the same identifier give two separate handlers, both
 * constructed with the given server.
 */
#include "breakpointhandlers.h"

#include "common/debugger/continuemsghandler.h"
#include "common/debugger/makestepmsghandler.h"
#include "common/debugger/protocol.h"
#include "common/debugger/setbreakpointclientmsghandler.h"
#include "common/debugger/setbreakpointconditionmsghandler.h"
#include "common/debugger/setbreakpointmsghandler.h"
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"

namespace ZELM::Common::Debugger {

// The handler is created through the passed allocator and no pointer to it is kept here, so
// releasing it falls to the caller.
Network::Message::MessageHandler* createBreakpointHandler(Server* server, std::uint32_t messageID,
                                                          const SharedPtr<Memory::Allocator>& allocator)
{
    switch (messageID) {
    case Protocol::continueMessage:
        return new (allocator) ContinueMsgHandler(server);
    case Protocol::makeStepMessage:
        return new (allocator) MakeStepMsgHandler(server);
    case Protocol::setBreakpointClientMessage:
        return new (allocator) SetBreakpointClientMsgHandler(server);
    case Protocol::setBreakpointConditionMessage:
        return new (allocator) SetBreakpointConditionMsgHandler(server);
    case Protocol::setBreakpointMessage:
        return new (allocator) SetBreakpointMsgHandler(server);
    case Protocol::setBreakpointObjectInstanceMessage:
        return new (allocator) SetBreakpointObjectInstanceMsgHandler(server);
    default:
        // Nothing is allocated or reported for a foreign identifier, so the caller has to test for
        // null before using the result.
        return nullptr;
    }
}

} // namespace ZELM::Common::Debugger
