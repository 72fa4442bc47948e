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

protected:
    Server* mServer;
};

// The packet sender of a debugger connection, which tells the layer when it has failed.
class ZELM_COMMON_API DebuggerPacketSendHandler : public Network::TCPPacketSendHandler
{
public:
    using TCPPacketSendHandler::TCPPacketSendHandler;
    bool isClosed() const { return mState == Network::OUTPUTSTATE_CLOSED; }
    // The messages waiting to leave, the one being sent among them. Server thread only.
    std::size_t getQueuedCount() const { return mMessageStreams.size(); }

protected:
    // A peer that resets or shuts its connection is the peer's doing: logged, not asserted.
    void reportSendError(int error) override;
};

// The record of one accepted connection; the reactor owns the socket and both handlers.
struct TCPConnection
{
    Network::Sockets::TCPSocket* mSocket = nullptr;
    DebuggerPacketSendHandler* mSendHandler = nullptr;
    TCPPacketReceiveHandler* mReceiveHandler = nullptr;
};

class TCPConnectionLayer;

// Accepts on the listening socket and hands each new socket to the layer.
class ZELM_COMMON_API TCPIncommingConnectionHandler : public Network::InputHandler
{
public:
    TCPIncommingConnectionHandler(Network::Sockets::TCPSocket* socket, TCPConnectionLayer* layer);

    bool start() override { return true; }
    bool handle() override;

private:
    TCPConnectionLayer* mConnectionLayer;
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

    // The accept step's hand-over; false when the connection could not be taken (the socket is
    // then closed).
    bool registerConnection(Network::Sockets::TCPSocket* socket);
    bool isConnected(unsigned int connectionID) const;
    Server* getServer() const { return mServer; }

private:
    struct PendingMessage
    {
        unsigned int mConnectionID;
        IO::Stream* mMessage;
    };

    void flushPendingMessages();
    Container::List<unsigned int> closedConnections() const;
    void dropPendingMessages(unsigned int connectionID);

    Network::Reactor* mReactor;
    Container::IDVector<TCPConnection*> mTCPConnections;
    Container::List<PendingMessage> mPending;
    // Readable when another thread has queued a message or asked for the exit; owned by the
    // reactor, null before connect and after close.
    Network::Sockets::WakeSocket* mWake = nullptr;
    mutable std::mutex mLayerMutex;
};

} // namespace ZELM::Common::Debugger
