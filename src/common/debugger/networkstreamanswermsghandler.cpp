#include "common/debugger/networkstreamanswermsghandler.h"

#include "../network/message/peerreport.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "debuggertext.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

namespace {

Memory::MemoryStream* newAnswerStream(const Memory::MemoryManaged& handler)
{
    const SharedPtr<Memory::Allocator>& allocator =
        handler.getMemoryAllocator() ? handler.getMemoryAllocator() : Interface::getGlobalAllocator();
    auto* stream =
        new (allocator) Memory::MemoryStream(BasicString<char>("NetworkStreamAnswerMsgHandler internal Stream"), 65535);
    try {
        stream->open();
    } catch (...) {
        delete stream;
        throw;
    }
    return stream;
}

} // namespace

NetworkStreamAnswerMsgHandler::NetworkStreamAnswerMsgHandler(Server* server)
    : MessageHandler(Protocol::updateDataNetworkStreamMessage), mServer(server), mNetworkStreamID(Protocol::INVALID_ID),
      mCurStream(nullptr)
{
    mCurStream = newAnswerStream(*this);
}

NetworkStreamAnswerMsgHandler::~NetworkStreamAnswerMsgHandler()
{
    delete mCurStream;
}

void NetworkStreamAnswerMsgHandler::reset()
{
    MessageHandler::reset();
    mNetworkStreamID = Protocol::INVALID_ID;
    // Emptied in place: one block kept for the next answer rather than a new stream per answer.
    mCurStream->open();
}

bool NetworkStreamAnswerMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    if (!RequestFields::readU32(reader, mNetworkStreamID)) {
        Z_PEER_ERROR(Text("Couldn't read the networkStreamID out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    if (!RequestFields::readByteStream(reader, mCurStream)) {
        Z_PEER_ERROR(Text("Couldn't read the mCurStream out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    return mServer->updateNetworkStream(mNetworkStreamID, mCurStream, connectionID);
}

} // namespace ZELM::Common::Debugger
