/*
 * Handles a client's request to register a network stream under a name, an identifier and a
 * length. The three fields are read in that order and handed to the server together with the
 * connection they came from. The reply repeats them along with the result, so that it can be
 * matched to its request, and it is sent for a refused registration too.
 */
#include "common/debugger/networkstreamregistermsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;
using DebuggerText::toText;

NetworkStreamRegisterMsgHandler::NetworkStreamRegisterMsgHandler(Server* server)
    : MessageHandler(Protocol::registerNetworkStreamMessage), mServer(server), mNetworkStreamID(Protocol::INVALID_ID),
      mNetworkStreamLength(0)
{
}

void NetworkStreamRegisterMsgHandler::reset()
{
    MessageHandler::reset();
    mNetworkStreamID = Protocol::INVALID_ID;
}

bool NetworkStreamRegisterMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    // Stays null while the reads succeed. The else-if chain stops at the first failure, so no
    // later field is read from a wrong position and the report names the field that was missing.
    const char* failed = nullptr;
    if (!RequestFields::readString(reader, mNetworkStreamName))
        failed = "Couldn't read the networkStreamName out of the ";
    else if (!RequestFields::readU32(reader, mNetworkStreamID))
        failed = "Couldn't read the networkStreamID out of the ";
    else if (!RequestFields::readU32(reader, mNetworkStreamLength))
        failed = "Couldn't read the networkStreamLength out of the ";
    if (failed) {
        // An unreadable request ends here without a reply, as its fields are incomplete and could
        // not be repeated back.
        Z_PEER_ERROR(Text(failed) + Protocol::Description::registerNetworkStreamMessage);
        return false;
    }
    if (!mServer->registerNetworkStream(mNetworkStreamID, mNetworkStreamName, mNetworkStreamLength, connectionID)) {
        mResultCode = Protocol::RESULT_STREAM_REFUSED;
        mResultText = BasicString<char>(("Couldn't register NetworkStream ( id: " + toText(mNetworkStreamID) +
                                         ", name: " + mNetworkStreamName.c_str() +
                                         ", length: " + toText(mNetworkStreamLength) + " )")
                                            .c_str());
    }
    // Field order is part of the message format: name, identifier, length, then result code and
    // text.
    return HandlerSupport::sendFields(mServer, connectionID, *this, Protocol::registerNetworkStreamReply,
                                      mNetworkStreamName, mNetworkStreamID, mNetworkStreamLength, mResultCode,
                                      mResultText);
}

} // namespace ZELM::Common::Debugger
