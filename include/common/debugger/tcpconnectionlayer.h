// The debugger's transport: an abstract connection layer and its TCP implementation, which owns
// the reactor, the listening socket and one record per accepted connection.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/container/idvector.h"
#include "common/container/list.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/network/reactor.h"
#include "common/network/sockets/hostaddress.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/network/sockets/wakesocket.h"
#include "common/network/tcppacketsendhandler.h"
#include "common/platform/time.h"

namespace ZELM::Common::Debugger {

class Server;
class TCPConnectionLayer;
class TCPPacketReceiveHandler;

class ZELM_COMMON_API ConnectionLayer : public Memory::MemoryManaged
{
public:
    ConnectionLayer();
    ~ConnectionLayer() override;

    virtual bool connect(Network::Sockets::HostAddress address) = 0;
    virtual void close() = 0;
    virtual bool send(unsigned int connectionID, IO::Stream* message) = 0;
    virtual bool disconnect(unsigned int connectionID) = 0;
    // One pass; 0, or -1 when the pass failed.
    virtual int update() = 0;
    virtual void prepareExit() = 0;
    // Waits up to timeout without a pass; prepareExit, and a message sent from another thread,
    // end the wait early. Server thread only.
    virtual void pause(Platform::MicroSeconds timeout) = 0;

protected:
    Server* mServer;
};

// The packet sender of a debugger connection, which tells the layer when it has failed.
class ZELM_COMMON_API DebuggerPacketSendHandler : public Network::TCPPacketSendHandler
{
public:
    DebuggerPacketSendHandler(Network::Sockets::Socket* socket, Network::Reactor* reactor,
                              TCPConnectionLayer* layer = nullptr)
        : TCPPacketSendHandler(socket, reactor), mConnectionLayer(layer)
    {
    }
    bool handle() override;
    bool isClosed() const { return mState == Network::OUTPUTSTATE_CLOSED; }
    // The messages waiting to leave, the one being sent among them. Server thread only.
    std::size_t getQueuedCount() const { return mMessageStreams.size(); }

protected:
    // A peer that resets or shuts its connection is the peer's doing: logged, not asserted.
    void reportSendError(int error) override;

private:
    TCPConnectionLayer* mConnectionLayer;
};

// The record of one accepted connection; the reactor owns the socket and both handlers.
struct TCPConnection
{
    Network::Sockets::TCPSocket* mSocket = nullptr;
    DebuggerPacketSendHandler* mSendHandler = nullptr;
    TCPPacketReceiveHandler* mReceiveHandler = nullptr;
    // Performance count at the accept.
    Platform::MicroSeconds mAcceptedAt{};
    // Seen identified once; a connection stays identified.
    bool mIdentified = false;
    // Performance count when the peer's orderly close was first seen; 0 while it has not closed.
    Platform::MicroSeconds mPeerClosedAt{};
    // Performance count when its peer's first bytes were read; 0 while it has sent nothing.
    Platform::MicroSeconds mFirstBytesAt{};
    std::uint32_t mConnectionID = 0;
    // The layer's pass in which it was accepted.
    std::uint64_t mAcceptedInPass = 0;
    // Its place in one of the layer's chains: of those that may still give way (not known to be
    // identified, peer still open), the ones that have sent nothing in the order of their accepts
    // and the ones that have sent part of a packet in the order of their first bytes; or those
    // whose peer has closed.
    TCPConnection* mPrevInChain = nullptr;
    TCPConnection* mNextInChain = nullptr;
    enum Chain : std::uint8_t
    {
        CHAIN_NONE,
        CHAIN_WAITING,
        CHAIN_PARTIAL,
        CHAIN_CLOSING
    } mChain = CHAIN_NONE;
};

// Accepts on the listening socket and hands each new socket to the layer.
class ZELM_COMMON_API TCPIncommingConnectionHandler : public Network::InputHandler
{
public:
    TCPIncommingConnectionHandler(Network::Sockets::TCPSocket* socket, TCPConnectionLayer* layer);

    bool start() override { return true; }
    bool handle() override;
    // False while accepting is paused after a failed accept that nothing could relieve.
    bool wantsEvents() const override;

    // How long a failed accept pauses accepting, so a listening socket that stays readable
    // (no descriptor left) does not turn every wait into a spin.
    static constexpr std::int64_t ACCEPT_PAUSE_MICROSECONDS = 100000;
    // The most connections one step admits: a long queue is taken in a few passes, and the
    // connections already held are served between them.
    static constexpr unsigned int ADMISSIONS_PER_PASS = 64;

private:
    TCPConnectionLayer* mConnectionLayer;
    Platform::MicroSeconds mPausedUntil{};
};

// Runs on the server thread except send, which any thread may call. The connection table and
// the queue of messages handed over by send share one lock, taken after the server mutex and
// never held across the wait in select: senders on other threads only append to that queue,
// and the server thread moves it to the connections' senders at the start of each pass.
class ZELM_COMMON_API TCPConnectionLayer : public ConnectionLayer
{
public:
    explicit TCPConnectionLayer(Platform::MicroSeconds selectTimeout);
    ~TCPConnectionLayer() override;

    bool connect(Network::Sockets::HostAddress address) override;
    void close() override;
    bool send(unsigned int connectionID, IO::Stream* message) override;
    bool disconnect(unsigned int connectionID) override;
    int update() override;
    // Wakes the pass's wait, so the server thread sees the stop at once.
    void prepareExit() override;
    void pause(Platform::MicroSeconds timeout) override;

    // The accept step's hand-over; false when the connection could not be taken (the socket is
    // then closed).
    bool registerConnection(Network::Sockets::TCPSocket* socket);
    bool isConnected(unsigned int connectionID) const;
    Server* getServer() const { return mServer; }

    // Whether the reactor would refuse a new connection now.
    bool isFull() const;
    enum RoomMade
    {
        ROOM_MADE,
        // Only connections too new to give way are left: room can be made in a later pass.
        ROOM_NOT_YET,
        ROOM_NONE
    };
    // Drops a connection that has not identified itself (and whose peer has not closed), with an
    // Error record; its place and descriptor are free at once. The oldest of those that have sent
    // nothing gives way first, once PASSES_BEFORE_GIVING_WAY passes have gone since its accept, so
    // that a flood cannot cycle a client out before the request it sent with its connect is read.
    // One that has sent part of a packet gives way only when no connection that has sent nothing
    // is left, and only PARTIAL_PACKET_GRACE_MICROSECONDS after its first bytes, so that a client
    // whose clientInfo is still on its way (a lost segment is resent after 200 ms or more) is
    // not dropped however fast a flood makes the passes. With ROOM_NOT_YET, retryAt is when room
    // may first be made, or 0 for the next pass.
    RoomMade makeRoom(const char* reason, Platform::MicroSeconds& retryAt);
    // The passes after the accept's: its receiver starts in the first and reads in the second,
    // and accepts come before the reads of a pass.
    static constexpr std::uint64_t PASSES_BEFORE_GIVING_WAY = 3;
    static constexpr std::int64_t PARTIAL_PACKET_GRACE_MICROSECONDS = 1000000;
    // The receiver's word that its peer's first bytes have come.
    void noteFirstBytes(unsigned int connectionID);
    // The receiver's word that its peer has closed: the connection ends once its replies have
    // left.
    void notePeerClosed(unsigned int connectionID);
    // A sender's word that it has failed: its connection is dropped at the start of the next pass.
    void noteFailedSender() { ++mFailedSenders; }

    // The bytes the receivers hold for packets not yet wholly received, bounded across the layer
    // by Server::getMaxPartialPacketBytes. Server thread only.
    bool holdPartialBytes(std::uint64_t bytes);
    void releasePartialBytes(std::uint64_t bytes);
    std::uint64_t getPartialBytes() const { return mPartialBytes; }

    // How long replies may take to leave after a peer's orderly close before the connection is
    // dropped anyway.
    static constexpr std::int64_t CLOSE_LINGER_MICROSECONDS = 10000000;

private:
    struct PendingMessage
    {
        unsigned int mConnectionID;
        IO::Stream* mMessage;
    };

    struct Making;
    // Makes the record and handlers of a new connection and registers them with the reactor; false
    // when the reactor refuses the socket. Layer lock held.
    bool makeConnection(Making& making);
    // Undoes what makeConnection made and closes the socket. Layer lock held.
    void abandonConnection(Making& making);
    void flushPendingMessages();
    Container::List<unsigned int> closedConnections() const;
    void dropPendingMessages(unsigned int connectionID);
    // Closes connections past the identify time-out.
    void closeUnidentified();
    // Ends connections whose peer has closed once their replies are out (or the linger is over).
    void finishClosedPeers();
    bool isIdentified(unsigned int connectionID);

    // A chain of connection records, linked through the records themselves: nothing is allocated.
    struct ConnectionChain
    {
        TCPConnection* mFirst = nullptr;
        TCPConnection* mLast = nullptr;
        void append(TCPConnection* connection, TCPConnection::Chain chain);
        void remove(TCPConnection* connection);
    };
    ConnectionChain& chainOf(TCPConnection::Chain chain)
    {
        return chain == TCPConnection::CHAIN_WAITING   ? mWaiting
               : chain == TCPConnection::CHAIN_PARTIAL ? mPartial
                                                       : mClosing;
    }
    void unchain(TCPConnection* connection);
    // The first connection of chain that is not identified; the identified ones met on the way
    // leave it.
    TCPConnection* firstUnidentified(ConnectionChain& chain);

    Network::Reactor* mReactor;
    Container::IDVector<TCPConnection*> mTCPConnections;
    Container::List<PendingMessage> mPending;
    // Readable when another thread has queued a message or asked for the exit; owned by the
    // reactor, null before connect and after close.
    Network::Sockets::WakeSocket* mWake = nullptr;
    mutable std::mutex mLayerMutex;
    std::uint64_t mPartialBytes = 0;
    // Kept on the server thread only.
    ConnectionChain mWaiting;
    ConnectionChain mPartial;
    ConnectionChain mClosing;
    unsigned int mFailedSenders = 0;
    std::uint64_t mPass = 0;
};

} // namespace ZELM::Common::Debugger
