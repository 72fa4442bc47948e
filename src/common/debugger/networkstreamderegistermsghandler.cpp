/*
 * Handles a client's request to remove a network stream and answers it with the outcome. A request
 * whose identifier cannot be read is reported and gets no reply, while one that the server refuses
 * is still answered, with a result code and a text that names the identifier.
 */
#include "common/debugger/networkstreamderegistermsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;
using DebuggerText::toText;

NetworkStreamDeregisterMsgHandler::NetworkStreamDeregisterMsgHandler(Server* server)
    : MessageHandler(Protocol::deregisterNetworkStreamMessage), mServer(server), mNetworkStreamID(Protocol::INVALID_ID)
{
}

bool NetworkStreamDeregisterMsgHandler::handleMessage(Network::Message::MessageReader& reader,
                                                      unsigned int connectionID)
{
    reset();
    if (!RequestFields::readU32(reader, mNetworkStreamID)) {
        Z_PEER_ERROR(Text("Couldn't read the networkStreamID out of the ") +
                     Protocol::Description::deregisterNetworkStreamMessage);
        return false;
    }
    // A refusal does not end the handler: it only fills the result fields that the reply below
    // carries.
    if (!mServer->deregisterNetworkStream(mNetworkStreamID, connectionID)) {
        mResultCode = Protocol::RESULT_STREAM_REFUSED;
        mResultText =
            BasicString<char>(("Couldn't deregister NetworkStream ( id: " + toText(mNetworkStreamID) + " )").c_str());
    }
    // The return value tells whether the reply was sent, not whether the stream was deregistered.
    return HandlerSupport::sendFields(mServer, connectionID, *this, Protocol::deregisterNetworkStreamReply,
                                      mNetworkStreamID, mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
