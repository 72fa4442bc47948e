#include "common/debugger/networkstreamderegistermsghandler.h"

#include <string>

#include "../network/message/peerreport.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/messagebuilder.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

NetworkStreamDeregisterMsgHandler::NetworkStreamDeregisterMsgHandler(Server* server)
    : MessageHandler(Protocol::deregisterNetworkStreamMessage), mServer(server), mNetworkStreamID(Protocol::INVALID_ID)
{
}

bool NetworkStreamDeregisterMsgHandler::handleMessage(Network::Message::MessageReader& reader,
                                                      unsigned int connectionID)
{
    reset();
    if (!RequestFields::readU32(reader, mNetworkStreamID)) {
        Z_PEER_ERROR(std::string("Couldn't read the networkStreamID out of the ") +
                     Protocol::Description::deregisterNetworkStreamMessage);
        return false;
    }
    if (!mServer->deregisterNetworkStream(mNetworkStreamID, connectionID)) {
        mResultCode = 1;
        mResultText = BasicString<char>(
            ("Couldn't deregister NetworkStream ( id: " + std::to_string(mNetworkStreamID) + " )").c_str());
    }
    Memory::MemoryStream* stream = HandlerSupport::newReplyStream(*this);
    {
        Network::Message::MessageBuilder builder(stream, true);
        builder.write(static_cast<std::uint32_t>(Protocol::deregisterNetworkStreamReply));
        builder.write(mNetworkStreamID);
        builder.write(mResultCode);
        builder.write(mResultText);
    }
    return HandlerSupport::sendReply(mServer, connectionID, stream);
}

} // namespace ZELM::Common::Debugger
