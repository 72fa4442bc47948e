#include "breakpointhandlers.h"

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/continuemsghandler.h"
#include "common/debugger/makestepmsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/protocol.h"
#include "common/debugger/setbreakpointclientmsghandler.h"
#include "common/debugger/setbreakpointconditionmsghandler.h"
#include "common/debugger/setbreakpointmsghandler.h"
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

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
        return nullptr;
    }
}

namespace HandlerSupport {

std::uint8_t checkBreakpoint(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t breakpointID,
                             Module*& module, BreakpointInstance*& breakpoint)
{
    // Identifiers come from the peer: an unknown one is an answer, not a report to the host.
    if (!server->findModule(module, moduleID))
        return 1;
    if (module->getClientConnected() != client)
        return 2;
    if (!module->getBreakpointInstance(breakpoint, breakpointID))
        return 3;
    return 0;
}

Text moduleHead(ClientInfo* client, const char* action, const char* label, const Module* module)
{
    return clientText(client) + " tried to " + action + " from module (" + label + ": " + str(module->getName()) +
           ", version: " + toText(module->getVersion());
}

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
