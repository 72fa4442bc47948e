/*
 * Serves the continue message, from which it reads no fields, by looking up the connection's
 * client and passing it to the server's makeContinue.
 */
#include "common/debugger/continuemsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

ContinueMsgHandler::ContinueMsgHandler(Server* server) : MessageHandler(Protocol::continueMessage), mServer(server) {}

bool ContinueMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int connectionID)
{
    reset();
    ClientInfo* client = HandlerSupport::requestClient(mServer, connectionID, HandlerSupport::CLIENT_MISSING);
    // Without a client the request fails before the server is called.
    return client && mServer->makeContinue(client);
}

} // namespace ZELM::Common::Debugger
