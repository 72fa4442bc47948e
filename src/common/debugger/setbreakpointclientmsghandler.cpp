/*
 * Sets the break flag of the client behind a connection, through the server. The request's reader
 * is not used, and no reply is sent from here.
 */
#include "common/debugger/setbreakpointclientmsghandler.h"

#include "common/debugger/clientinfo.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

SetBreakpointClientMsgHandler::SetBreakpointClientMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointClientMessage), mServer(server)
{
}

bool SetBreakpointClientMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int connectionID)
{
    reset();
    ClientInfo* client = HandlerSupport::requestClient(
        mServer, connectionID, {"", "Internal Error: Unknown Client tried to set global breakpoint"});
    if (!client)
        return false;
    // A client whose flag is already set is left alone, so repeating the request still succeeds.
    if (!client->mBreakflag)
        mServer->setClientBreakflag(client);
    return true;
}

} // namespace ZELM::Common::Debugger
