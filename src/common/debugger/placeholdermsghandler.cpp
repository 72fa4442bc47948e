#include "common/debugger/placeholdermsghandler.h"

namespace ZELM::Common::Debugger {

PlaceholderMsgHandler::PlaceholderMsgHandler(Server* server, unsigned int messageID)
    : MessageHandler(messageID), mServer(server)
{
}

bool PlaceholderMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int)
{
    return false;
}

} // namespace ZELM::Common::Debugger
