// The receiver of length-prefixed packets: reassembles each message and dispatches it at once
// under the server mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/export.h"
#include "common/network/reactor.h"

namespace ZELM::Common::Debugger {

class DebuggerPacketSendHandler;
class TCPConnectionLayer;

// The peer is a stranger: a length of 0 or beyond Server::getMaxPacketLength drops the
// connection before anything is allocated for the body; a prefix that arrives in pieces is
// completed over several steps.
class ZELM_COMMON_API TCPPacketReceiveHandler : public Network::InputHandler
{
public:
    // The most body bytes one step takes: what has arrived, within a bound that keeps the other
    // connections of a pass served.
    static constexpr std::uint32_t MAX_STEP_BYTES = 65536;
    // The block size of a body's memory stream; a shorter body takes one block of its length.
    // Blocks this large come from the system's own mappings, which go back to it when the
    // packet is done or its connection closes.
    static constexpr std::uint32_t MAX_BLOCK_SIZE = 1024 * 1024;
    // While this many messages wait to be sent on the connection, its requests are not read: a
    // peer that asks without reading its replies holds at most this many of them in memory.
    static constexpr std::size_t MAX_UNSENT_MESSAGES = 64;

    TCPPacketReceiveHandler(Network::Sockets::Socket* socket, TCPConnectionLayer* layer, std::uint32_t connectionID);

    ~TCPPacketReceiveHandler() override;

    bool start() override { return true; }
    bool handle() override;
    // False while the connection's sender holds MAX_UNSENT_MESSAGES or more, while the RPC thread
    // holds its bound of the connection's calls, and after the peer's orderly close.
    bool wantsEvents() const override;
    // The peer has closed its sending side: nothing more is read, and the layer ends the
    // connection once the replies already produced have left.
    bool isPeerClosed() const { return mPeerClosed; }

    std::uint32_t getConnectionID() const { return mConnectionID; }
    // The sender of the same connection (both belong to the reactor and go with the socket).
    void setSendHandler(const DebuggerPacketSendHandler* sender) { mSendHandler = sender; }

protected:
    // The socket's receive; 0 with the would-block error is no close. Overridable to feed bytes
    // without a network.
    virtual int receiveBytes(void* buffer, unsigned int length);
    // Whether the last receive that gave 0 meant "nothing yet" rather than a close.
    virtual bool lastReceiveWouldBlock() const;
    virtual void dropConnection();
    virtual void dispatchMessage();

    std::uint32_t mBytesCurr;
    std::uint32_t mByteMax;
    std::uint32_t mLengthSize;
    TCPConnectionLayer* mConnectionLayer;
    std::uint32_t mConnectionID;

private:
    // 1: done, 0: not yet, -1: the connection is dropped.
    int readLength();
    int readData();
    bool isMessageComplete();
    void prepareNextMessage();
    void peerClosed();

    // Gives back what the packet being received holds of the layer's bound.
    void releaseHeldBytes();

    unsigned char mLengthBytes[4];
    std::uint32_t mLengthRead;
    const DebuggerPacketSendHandler* mSendHandler = nullptr;
    // The bytes this receiver holds of the layer's bound for partly received packets.
    std::uint64_t mHeldBytes = 0;
    bool mPeerClosed = false;
    // Its peer has sent a byte, and the layer was told.
    bool mHeardFrom = false;
    // A packet whose bytes could not all be kept: its rest is read off and it is not dispatched.
    bool mDiscarding = false;
    // The session of the connection's client record, learnt at its first request.
    std::uint64_t mSession = 0;
};

} // namespace ZELM::Common::Debugger
