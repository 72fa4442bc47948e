/*
 * Turns a client's step request into a call of Server::makeStep(), passing on an object instance
 * flag and a breakpoint type identifier as the filter of the step.
 */
#include "common/debugger/makestepmsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

MakeStepMsgHandler::MakeStepMsgHandler(Server* server)
    : MessageHandler(Protocol::makeStepMessage), mServer(server), mObjectInstanceFilter(false),
      mBreakpointTypeFilterID(Protocol::INVALID_ID)
{
}

// The flag precedes the identifier on the wire. If the flag can't be read, the identifier keeps
// its previous value, so the two members belong together only after a true result.
bool MakeStepMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    if (!RequestFields::readBool(reader, mObjectInstanceFilter))
        failed = "Couldn't read the objectInstanceFilter out of the ";
    else if (!RequestFields::readU32(reader, mBreakpointTypeFilterID))
        failed = "Couldn't read the breakpointTypeFilterID out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::makeStepMessage);
    return false;
}

bool MakeStepMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    if (!readMessage(reader))
        return false;
    return mServer->makeStep(connectionID, mObjectInstanceFilter, mBreakpointTypeFilterID);
}

} // namespace ZELM::Common::Debugger
