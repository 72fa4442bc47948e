#include "common/debugger/networkstreamanswermsghandler.h"

#include <string>

#include "../network/message/peerreport.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/message/streamids.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

namespace {

// Reads a raw byte stream value into target when the request holds it whole; a short or
// mistagged one from a peer is refused here, before the reader would report it to the host.
bool readByteStream(Network::Message::MessageReader& reader, IO::Stream* target)
{
    IO::Stream* source = reader.getStream();
    const std::uint64_t start = source->getPosition();
    const std::uint64_t length = source->getLength();
    unsigned char head[5];
    if (length - start < sizeof head || source->read(head, sizeof head) != sizeof head) {
        source->seek(static_cast<std::int64_t>(start), IO::Stream::SEEKORIGIN_BEGIN);
        return false;
    }
    source->seek(static_cast<std::int64_t>(start), IO::Stream::SEEKORIGIN_BEGIN);
    const std::uint64_t count = (std::uint32_t{head[1]} << 24) | (std::uint32_t{head[2]} << 16) |
                                (std::uint32_t{head[3]} << 8) | std::uint32_t{head[4]};
    if (head[0] != Network::Message::STREAM_TYPE_ARRAY_UINT08 || length - start - sizeof head < count)
        return false;
    return reader.readStream(target);
}

Memory::MemoryStream* newAnswerStream(const Memory::MemoryManaged& handler)
{
    const SharedPtr<Memory::Allocator>& allocator =
        handler.getMemoryAllocator() ? handler.getMemoryAllocator() : Interface::getGlobalAllocator();
    auto* stream =
        new (allocator) Memory::MemoryStream(BasicString<char>("NetworkStreamAnswerMsgHandler internal Stream"), 65535);
    stream->open();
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
        Z_PEER_ERROR(std::string("Couldn't read the networkStreamID out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    if (!readByteStream(reader, mCurStream)) {
        Z_PEER_ERROR(std::string("Couldn't read the mCurStream out of the ") +
                     Protocol::Description::updateDataNetworkStreamMessage);
        return false;
    }
    return mServer->updateNetworkStream(mNetworkStreamID, mCurStream, connectionID);
}

} // namespace ZELM::Common::Debugger
