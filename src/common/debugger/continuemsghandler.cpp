#include "common/debugger/continuemsghandler.h"

#include "common/debug/assert.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"

namespace ZELM::Common::Debugger {

ContinueMsgHandler::ContinueMsgHandler(Server* server) : MessageHandler(Protocol::continueMessage), mServer(server) {}

bool ContinueMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int connectionID)
{
    reset();
    ClientInfo* client = nullptr;
    if (!mServer->getClientInfo(client, connectionID)) {
        Z_ASSERT_AS(false, "mServer->getClientInfo(myClientInfo, connectionID)", "Internal Error: ClientInfo missing");
        return false;
    }
    return mServer->makeContinue(client);
}

} // namespace ZELM::Common::Debugger
