#include "common/debugger/tcppacketreceivehandler.h"

#include <string>

#include "../network/message/peerreport.h"
#include "common/debug/assert.h"
#include "common/debugger/server.h"
#include "common/debugger/tcpconnectionlayer.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "common/network/sockets/tcpsocket.h"

namespace ZELM::Common::Debugger {

namespace {

// The error of a receive that found nothing to read on a non-blocking socket.
constexpr int WOULD_BLOCK = 10035;

const SharedPtr<Memory::Allocator>& ownAllocator(const SharedPtr<Memory::Allocator>& own)
{
    return own ? own : Interface::getGlobalAllocator();
}

} // namespace

TCPPacketReceiveHandler::TCPPacketReceiveHandler(Network::Sockets::Socket* socket, TCPConnectionLayer* layer,
                                                 std::uint32_t connectionID)
    : InputHandler(socket), mBytesCurr(0), mByteMax(0), mLengthSize(4), mConnectionLayer(layer),
      mConnectionID(connectionID), mLengthBytes{}, mLengthRead(0)
{
}

bool TCPPacketReceiveHandler::wantsEvents() const
{
    return !mSendHandler || mSendHandler->getQueuedCount() < MAX_UNSENT_MESSAGES;
}

int TCPPacketReceiveHandler::receiveBytes(void* buffer, unsigned int length)
{
    return static_cast<Network::Sockets::TCPSocket*>(mSocket)->receive(buffer, length, 0);
}

bool TCPPacketReceiveHandler::lastReceiveWouldBlock() const
{
    return Network::Sockets::Socket::getLastError() == WOULD_BLOCK;
}

void TCPPacketReceiveHandler::dropConnection()
{
    if (mConnectionLayer)
        mConnectionLayer->disconnect(mConnectionID);
}

void TCPPacketReceiveHandler::dispatchMessage()
{
    Server* server = mConnectionLayer ? mConnectionLayer->getServer() : nullptr;
    if (!server)
        return;
    server->getMutex().lock();
    if (Network::Message::Dispatcher* dispatcher = server->getDispatcher())
        dispatcher->dispatch(mStream, mConnectionID);
    server->getMutex().unlock();
}

bool TCPPacketReceiveHandler::handle()
{
    switch (mState) {
    case Network::INPUTSTATE_CLOSED:
        return false;
    case Network::INPUTSTATE_START:
        if (start()) {
            prepareNextMessage();
            mState = Network::INPUTSTATE_READ_LENGTH;
            return true;
        }
        mState = Network::INPUTSTATE_CLOSED;
        return false;
    case Network::INPUTSTATE_READ_LENGTH: {
        const int read = readLength();
        if (read < 0) {
            mState = Network::INPUTSTATE_CLOSED;
            return false;
        }
        if (read == 0)
            return true;
        // The body often arrived with its length: it is taken in the same step.
        mState = Network::INPUTSTATE_READ_DATA;
        [[fallthrough]];
    }
    case Network::INPUTSTATE_READ_DATA: {
        const int read = readData();
        if (read < 0) {
            mState = Network::INPUTSTATE_CLOSED;
            return false;
        }
        if (isMessageComplete()) {
            dispatchMessage();
            prepareNextMessage();
            mState = Network::INPUTSTATE_READ_LENGTH;
        }
        return true;
    }
    }
    Z_REPORT("TCPPacketReceiveHandler is in unknown InputHandlerState: ", static_cast<std::int32_t>(mState));
    mState = Network::INPUTSTATE_CLOSED;
    return false;
}

int TCPPacketReceiveHandler::readLength()
{
    const unsigned int wanted = mLengthSize - mLengthRead;
    const int got = receiveBytes(mLengthBytes + mLengthRead, wanted);
    if (got == 0 && lastReceiveWouldBlock())
        return 0;
    if (got <= 0) {
        dropConnection();
        return -1;
    }
    // A prefix that arrives in pieces is completed in later steps.
    mLengthRead += static_cast<std::uint32_t>(got);
    if (mLengthRead < mLengthSize)
        return 0;
    mLengthRead = 0;
    mByteMax = (static_cast<std::uint32_t>(mLengthBytes[0]) << 24) |
               (static_cast<std::uint32_t>(mLengthBytes[1]) << 16) |
               (static_cast<std::uint32_t>(mLengthBytes[2]) << 8) | mLengthBytes[3];
    if (mByteMax == 0 || mByteMax > Server::getMaxPacketLength()) {
        Z_PEER_ERROR("Debugger connection (" + std::to_string(mConnectionID) + ") dropped: packet length " +
                     std::to_string(mByteMax) + " outside 1.." + std::to_string(Server::getMaxPacketLength()));
        dropConnection();
        return -1;
    }
    return 1;
}

int TCPPacketReceiveHandler::readData()
{
    std::uint32_t wanted = mByteMax - mBytesCurr;
    if (wanted > MAX_STEP_BYTES)
        wanted = MAX_STEP_BYTES;
    const SharedPtr<Memory::Allocator>& allocator = ownAllocator(mAllocator);
    auto* buffer = static_cast<unsigned char*>(allocator->alloc(wanted));
    const int got = receiveBytes(buffer, wanted);
    if (got == 0 && lastReceiveWouldBlock()) {
        allocator->free(buffer);
        return 0;
    }
    if (got <= 0) {
        allocator->free(buffer);
        dropConnection();
        return -1;
    }
    mStream->write(buffer, static_cast<std::uint64_t>(got));
    mBytesCurr += static_cast<std::uint32_t>(got);
    allocator->free(buffer);
    return 1;
}

bool TCPPacketReceiveHandler::isMessageComplete()
{
    Z_ASSERT_AS(mBytesCurr <= mByteMax, "mBytesCurr <= mByteMax",
                "TCPPacketReceiveHandler read from stream more than the size of the message it should read");
    return mBytesCurr == mByteMax;
}

void TCPPacketReceiveHandler::prepareNextMessage()
{
    delete mStream;
    mStream = new (ownAllocator(mAllocator)) Memory::MemoryStream(BasicString<char>("stream"), 65535);
    mBytesCurr = 0;
}

} // namespace ZELM::Common::Debugger
