/*
 * Passes a client's remote call request to the server, which reads and queues it.
 */
#include "common/debugger/rpcmsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"

namespace ZELM::Common::Debugger {

RPCMsgHandler::RPCMsgHandler(Server* server) : MessageHandler(Protocol::callRPCMessage), mServer(server) {}

bool RPCMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    mServer->callRPC(reader, connectionID);
    // True even for a refused call, since callRPC reports that itself and returns nothing.
    return true;
}

} // namespace ZELM::Common::Debugger
