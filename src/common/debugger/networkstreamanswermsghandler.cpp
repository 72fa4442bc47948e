/*
 * Takes a client's answer to a request for stream data and passes its bytes on to the server.
 * handleMessage reads the stream identifier, then finds where the byte block lies in the message
 * and wraps that range as a stream of its own for updateNetworkStream. No reply is sent from here,
 * and a message that cannot be parsed is reported as the peer's error and returns false.
 */
#include "common/debugger/networkstreamanswermsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/io/sectionedstream.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

NetworkStreamAnswerMsgHandler::NetworkStreamAnswerMsgHandler(Server* server)
    : MessageHandler(Protocol::updateDataNetworkStreamMessage), mServer(server), mNetworkStreamID(Protocol::INVALID_ID)
{
}

NetworkStreamAnswerMsgHandler::~NetworkStreamAnswerMsgHandler() = default;

void NetworkStreamAnswerMsgHandler::reset()
{
    MessageHandler::reset();
    // Handler members outlive a message, so the identifier is set back to the invalid value before
    // the next one is parsed.
    mNetworkStreamID = Protocol::INVALID_ID;
}

bool NetworkStreamAnswerMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    if (!RequestFields::readU32(reader, mNetworkStreamID)) {
        Z_PEER_ERROR(Text("Couldn't read the networkStreamID out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    // Yields only the position and size of the block. With start 12 and count 100, the section
    // built below runs from 12 to 112.
    if (!RequestFields::skipByteStream(reader, start, count)) {
        Z_PEER_ERROR(Text("Couldn't read the mCurStream out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    // The answer's bytes are read where they arrived, in the request's own stream, which
    // outlives this call: the stream copies them once, into its reader's buffer.
    IO::SectionedStream answer(BasicString<char>("NetworkStreamAnswerMsgHandler internal Stream"), reader.getStream(),
                               start, start + count, false);
    return mServer->updateNetworkStream(mNetworkStreamID, &answer, connectionID);
}

} // namespace ZELM::Common::Debugger
