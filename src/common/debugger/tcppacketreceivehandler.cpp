#include "common/debugger/tcppacketreceivehandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/modulelink.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/debugger/tcpconnectionlayer.h"
#include "common/memory/allocator.h"
#include "common/memory/memorystream.h"
#include "common/memory/ownallocator.h"
#include "common/network/message/dispatcher.h"
#include "common/network/message/peerreport.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/platform/netsocket.h"
#include "debuggertext.h"

namespace ZELM::Common::Debugger {

TCPPacketReceiveHandler::TCPPacketReceiveHandler(Network::Sockets::Socket* socket, TCPConnectionLayer* layer,
                                                 std::uint32_t connectionID)
    : InputHandler(socket), mBytesCurr(0), mByteMax(0), mLengthSize(4), mConnectionLayer(layer),
      mConnectionID(connectionID), mLengthBytes{}, mLengthRead(0)
{
}

TCPPacketReceiveHandler::~TCPPacketReceiveHandler()
{
    releaseHeldBytes();
}

bool TCPPacketReceiveHandler::wantsEvents() const
{
    if (mPeerClosed || (mSendHandler && mSendHandler->getQueuedCount() >= MAX_UNSENT_MESSAGES))
        return false;
    // Likewise for its remote calls: a peer that floods them waits for them to run. A reply
    // from the RPC thread wakes the pass that reads again.
    const RPCHelper* helper = mSession != 0 ? RPCHelper::getInstance() : nullptr;
    return !helper || !helper->isAtCallBound(mSession);
}

void TCPPacketReceiveHandler::releaseHeldBytes()
{
    if (mConnectionLayer && mHeldBytes)
        mConnectionLayer->releasePartialBytes(mHeldBytes);
    mHeldBytes = 0;
}

int TCPPacketReceiveHandler::receiveBytes(void* buffer, unsigned int length)
{
    return static_cast<Network::Sockets::TCPSocket*>(mSocket)->receive(buffer, length, 0);
}

bool TCPPacketReceiveHandler::lastReceiveWouldBlock() const
{
    return Network::Sockets::Socket::getLastError() == Platform::Net::ERROR_WOULDBLOCK;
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
    // Held by scope: a handler that runs out of memory must not leave the server mutex taken.
    MutexHolder lock(server->getMutex());
    if (mSession == 0)
        mSession = server->getConnectionRef(mConnectionID).mSession;
    if (Network::Message::Dispatcher* dispatcher = server->getDispatcher())
        dispatcher->dispatch(mStream, mConnectionID);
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
        // A connection closed or dropped here has ended as such, no failure of the pass: the
        // other connections still take their steps in it, so peers dropped one after another
        // cannot hold back the replies of the rest.
        if (read < 0) {
            mState = Network::INPUTSTATE_CLOSED;
            return true;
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
            return true;
        }
        if (isMessageComplete()) {
            // The packet is done with on every way out: a dispatch that runs out of memory drops
            // its request, and the next packet is read from its own start.
            struct NextMessage
            {
                TCPPacketReceiveHandler& mReceiver;
                ~NextMessage()
                {
                    mReceiver.prepareNextMessage();
                    mReceiver.mState = Network::INPUTSTATE_READ_LENGTH;
                }
            } next{*this};
            if (!mDiscarding)
                dispatchMessage();
        }
        return true;
    }
    }
    Z_REPORT("TCPPacketReceiveHandler is in unknown InputHandlerState: ", static_cast<std::int32_t>(mState));
    mState = Network::INPUTSTATE_CLOSED;
    return false;
}

void TCPPacketReceiveHandler::peerClosed()
{
    // The requests before the close are answered: the layer ends the connection once their
    // replies have left. A packet cut short by the close is dropped.
    mPeerClosed = true;
    mState = Network::INPUTSTATE_CLOSED;
    delete mStream;
    mStream = nullptr;
    releaseHeldBytes();
    if (mConnectionLayer)
        mConnectionLayer->notePeerClosed(mConnectionID);
}

int TCPPacketReceiveHandler::readLength()
{
    const unsigned int wanted = mLengthSize - mLengthRead;
    const int got = receiveBytes(mLengthBytes + mLengthRead, wanted);
    if (got == 0 && lastReceiveWouldBlock())
        return 0;
    if (got == 0) {
        peerClosed();
        return -1;
    }
    if (got < 0) {
        dropConnection();
        return -1;
    }
    if (!mHeardFrom && mConnectionLayer) {
        mHeardFrom = true;
        mConnectionLayer->noteFirstBytes(mConnectionID);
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
        // Dropped before the record is built: a record without memory must not leave the
        // connection reading the bytes after a refused length as the next packet.
        dropConnection();
        Z_PEER_ERROR("Debugger connection (" + DebuggerText::toText(mConnectionID) + ") dropped: packet length " +
                     DebuggerText::toText(mByteMax) + " outside 1.." +
                     DebuggerText::toText(Server::getMaxPacketLength()));
        return -1;
    }
    return 1;
}

int TCPPacketReceiveHandler::readData()
{
    std::uint32_t wanted = mByteMax - mBytesCurr;
    if (wanted > MAX_STEP_BYTES)
        wanted = MAX_STEP_BYTES;
    // Once the body's stream holds bytes, a step receives straight into the room of its block;
    // the first step (and one at a block's end) goes through a step buffer, so that no stream
    // is held before bytes arrive.
    auto* body = static_cast<Memory::MemoryStream*>(mStream);
    std::uint32_t room = 0;
    std::uint8_t* inPlace = body ? body->roomInBlock(room) : nullptr;
    if (room == 0)
        inPlace = nullptr;
    else if (room < wanted)
        wanted = room;
    // Freed on every way out, a failed allocation of the stream included.
    struct StepBuffer
    {
        const SharedPtr<Memory::Allocator>& mAllocator;
        unsigned char* mBytes;
        ~StepBuffer()
        {
            if (mBytes)
                mAllocator->free(mBytes);
        }
    };
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOrGlobal(mAllocator);
    const StepBuffer buffer{allocator, inPlace ? nullptr : static_cast<unsigned char*>(allocator->alloc(wanted))};
    // Nothing has been received yet: the pass is given up and the next one reads these bytes.
    // Received into no buffer, they would fail the receive and drop the connection.
    if (!inPlace && !buffer.mBytes)
        Memory::throwOutOfMemory();
    const int got = receiveBytes(inPlace ? inPlace : buffer.mBytes, wanted);
    if (got == 0 && lastReceiveWouldBlock())
        return 0;
    if (got == 0) {
        peerClosed();
        return -1;
    }
    if (got < 0) {
        dropConnection();
        return -1;
    }
    // The stream's blocks are small for a small packet; what a packet still incomplete after
    // this step holds counts against the bound shared by every connection. A packet that
    // arrives in one step is never held.
    const std::uint32_t blockSize = mByteMax < MAX_BLOCK_SIZE ? mByteMax : MAX_BLOCK_SIZE;
    const std::uint64_t received = static_cast<std::uint64_t>(mBytesCurr) + static_cast<std::uint32_t>(got);
    if (mConnectionLayer && received < mByteMax) {
        const std::uint64_t held = (received + blockSize - 1) / blockSize * blockSize;
        if (held > mHeldBytes) {
            if (!mConnectionLayer->holdPartialBytes(held - mHeldBytes)) {
                // Dropped before the record is built, as a refused length is: these bytes have
                // left the socket, and a connection kept would take what follows for them.
                releaseHeldBytes();
                dropConnection();
                Z_PEER_ERROR("Debugger connection (" + DebuggerText::toText(mConnectionID) +
                             ") dropped: its packet of " + DebuggerText::toText(mByteMax) +
                             " bytes does not fit in the " + DebuggerText::toText(Server::getMaxPartialPacketBytes()) +
                             " bytes held for partly received packets");
                return -1;
            }
            mHeldBytes = held;
        }
    }
    if (inPlace) {
        body->claimInBlock(static_cast<std::uint32_t>(got));
    } else if (!mDiscarding) {
        try {
            if (!mStream)
                mStream = new (allocator) Memory::MemoryStream(BasicString<char>("stream"), blockSize);
            mStream->write(buffer.mBytes, static_cast<std::uint64_t>(got));
        } catch (...) {
            // These bytes have left the socket: the packet cannot be dispatched any more, but
            // its rest is still read off, so that the framing stays the peer's.
            delete mStream;
            mStream = nullptr;
            mDiscarding = true;
            mBytesCurr += static_cast<std::uint32_t>(got);
            if (isMessageComplete()) {
                prepareNextMessage();
                mState = Network::INPUTSTATE_READ_LENGTH;
            }
            throw;
        }
    }
    mBytesCurr += static_cast<std::uint32_t>(got);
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
    // The next body's stream is made when its first bytes arrive: a waiting connection holds none.
    delete mStream;
    mStream = nullptr;
    mBytesCurr = 0;
    mDiscarding = false;
    releaseHeldBytes();
}

} // namespace ZELM::Common::Debugger
