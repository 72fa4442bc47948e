/*
 * Answers every message of its ID with false, reading nothing from it and ignoring the server.
 */
#include "common/debugger/placeholdermsghandler.h"

namespace ZELM::Common::Debugger {

PlaceholderMsgHandler::PlaceholderMsgHandler(Server*, unsigned int messageID) : MessageHandler(messageID) {}

bool PlaceholderMsgHandler::handleMessage(Network::Message::MessageReader&, unsigned int)
{
    return false;
}

} // namespace ZELM::Common::Debugger
