#include "common/debugger/setbreakpointclientmsghandler.h"

#include "common/debug/assert.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"

namespace ZELM::Common::Debugger {

SetBreakpointClientMsgHandler::SetBreakpointClientMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointClientMessage), mServer(server)
{
}

bool SetBreakpointClientMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int connectionID)
{
    reset();
    ClientInfo* client = nullptr;
    if (!mServer->getClientInfo(client, connectionID)) {
        Z_REPORT("Internal Error: Unknown Client tried to set global breakpoint");
        return false;
    }
    if (!client->mBreakflag)
        mServer->setClientBreakflag(client);
    return true;
}

} // namespace ZELM::Common::Debugger
