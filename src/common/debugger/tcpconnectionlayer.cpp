#include "common/debugger/tcpconnectionlayer.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/debugger/server.h"
#include "common/debugger/tcppacketreceivehandler.h"
#include "common/library.h"
#include "common/memory/constructon.h"
#include "common/memory/ownallocator.h"
#include "common/network/message/peerreport.h"
#include "common/platform/netsocket.h"
#include "debuggertext.h"

namespace ZELM::Common::Debugger {

using Network::Sockets::TCPSocket;

namespace {

// Takes the wakes of the layer's wake socket; the pass it ends flushes what was queued.
class WakeHandler : public Network::EventHandler
{
public:
    explicit WakeHandler(Network::Sockets::WakeSocket* socket) : EventHandler(Network::EVENTTYPE_READ, socket) {}
    bool start() override { return true; }
    bool handle() override
    {
        static_cast<Network::Sockets::WakeSocket*>(mSocket)->drain();
        return true;
    }
};

// The reports of connect go out only when the reporter has type Error enabled.
void logConnectError(const char* what, const char* signature, const char* file, unsigned int line)
{
    const Debug::LogReporter* reporter = Library::getLogReporter();
    if (!reporter || !reporter->isEnabled(Debug::LOGTYPE_ERROR))
        return;
    const DebuggerText::Text message =
        DebuggerText::Text(what) +
        Network::Sockets::Socket::getErrorText(Network::Sockets::Socket::getLastError()).c_str();
    Debug::LogDetail::reportCommon(Debug::LOGTYPE_ERROR, BasicString<char>(message.c_str()), signature, file, line);
}

// Asks the layer for room. While none can be made yet, accepting waits for the moment it may,
// but no longer than one accept pause, so that a place freed meanwhile is soon taken.
TCPConnectionLayer::RoomMade makeRoomOrWait(TCPConnectionLayer* layer, const char* reason,
                                            Platform::MicroSeconds& pausedUntil)
{
    Platform::MicroSeconds retryAt{};
    const TCPConnectionLayer::RoomMade room = layer->makeRoom(reason, retryAt);
    if (room == TCPConnectionLayer::ROOM_NOT_YET && retryAt.mValue != 0) {
        const std::int64_t latest =
            Platform::Time::getPerformanceCount().mValue + TCPIncommingConnectionHandler::ACCEPT_PAUSE_MICROSECONDS;
        pausedUntil = Platform::MicroSeconds(retryAt.mValue < latest ? retryAt.mValue : latest);
    }
    return room;
}

} // namespace

ConnectionLayer::ConnectionLayer() : mServer(Server::getInstance()) {}

ConnectionLayer::~ConnectionLayer()
{
    mServer = nullptr;
}

TCPIncommingConnectionHandler::TCPIncommingConnectionHandler(TCPSocket* socket, TCPConnectionLayer* layer)
    : InputHandler(socket), mConnectionLayer(layer)
{
}

bool TCPIncommingConnectionHandler::wantsEvents() const
{
    return Platform::Time::getPerformanceCount() >= mPausedUntil;
}

bool TCPIncommingConnectionHandler::handle()
{
    unsigned int admitted = 0;
    unsigned int refused = 0;
    unsigned int roomMade = 0;
    while (admitted + refused < ADMISSIONS_PER_PASS) {
        // With every place taken a connection that has not identified itself gives way to one that
        // waits; without such a connection the waiting one is taken and refused.
        if (mConnectionLayer->isFull() && (!Platform::Net::readableNow(mSocket->getHandle()) ||
                                           makeRoomOrWait(mConnectionLayer, "every place is taken", mPausedUntil) ==
                                               TCPConnectionLayer::ROOM_NOT_YET))
            return true;
        Network::Sockets::HostAddress peer;
        TCPSocket* accepted = static_cast<TCPSocket*>(mSocket)->accept(&peer);
        if (!accepted) {
            const int error = Network::Sockets::Socket::getLastError();
            // Nothing waiting, or a peer that went before it was taken: nothing that repeats. An
            // accept without a descriptor fails whether or not a connection waits.
            if (error == Platform::Net::ERROR_WOULDBLOCK || error == Platform::Net::ERROR_CONNECTION_ABORTED ||
                error == Platform::Net::ERROR_INTERRUPTED ||
                (error == Platform::Net::ERROR_TOO_MANY_OPEN && !Platform::Net::readableNow(mSocket->getHandle())))
                return true;
            Z_PEER_ERROR("Debugger connection not accepted (error " + DebuggerText::toText(error) +
                         "): " + Network::Sockets::Socket::getErrorText(error).c_str());
            // Out of descriptors: a connection that has not identified itself gives its own up,
            // for the waiting connection to take at once. Otherwise the waiting connection stays
            // queued and accepting pauses for a moment.
            if (error == Platform::Net::ERROR_TOO_MANY_OPEN && roomMade < ADMISSIONS_PER_PASS) {
                const TCPConnectionLayer::RoomMade room =
                    makeRoomOrWait(mConnectionLayer, "no descriptor is left", mPausedUntil);
                if (room == TCPConnectionLayer::ROOM_MADE) {
                    ++roomMade;
                    continue;
                }
                if (room == TCPConnectionLayer::ROOM_NOT_YET)
                    return true;
            }
            mPausedUntil =
                Platform::MicroSeconds(Platform::Time::getPerformanceCount().mValue + ACCEPT_PAUSE_MICROSECONDS);
            return true;
        }
        // Requests and replies are small and each goes out as a prefix and a body: without this a
        // reply waits for the client's delayed acknowledgement.
        accepted->setNoDelay(true);
        // Any peer that reaches the listening address may drive the debugger; the host's log shows
        // who did. A connection that cannot be logged is not taken.
        try {
            Z_LOG(Debug::LOGTYPE_MESSAGE, BasicString<char>("Debugger connection accepted from ") + peer.toString());
        } catch (...) {
            delete accepted;
            throw;
        }
        // A connection refused for want of room is closed and reported: the accept goes on, and
        // the pass with it, so a stream of refused peers cannot stop the served ones.
        if (mConnectionLayer->registerConnection(accepted))
            ++admitted;
        else
            ++refused;
    }
    return true;
}

TCPConnectionLayer::TCPConnectionLayer(Platform::MicroSeconds selectTimeout)
    : mReactor(nullptr), mTCPConnections(Memory::ownOrGlobal(mAllocator)), mPending(Memory::ownOrGlobal(mAllocator))
{
    mReactor = new (Memory::ownOrGlobal(mAllocator)) Network::Reactor(selectTimeout);
}

TCPConnectionLayer::~TCPConnectionLayer()
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    for (auto it = mTCPConnections.begin(); it != mTCPConnections.end(); ++it)
        Memory::ownOrGlobal(mAllocator)->free(*it);
    mTCPConnections.clear();
    mWaiting = mPartial = mClosing = ConnectionChain();
    for (PendingMessage& pending : mPending)
        delete pending.mMessage;
    mPending.clear();
}

bool TCPConnectionLayer::connect(Network::Sockets::HostAddress address)
{
    auto* socket = new (Memory::ownOrGlobal(mAllocator)) TCPSocket(Network::Sockets::ADDRFAMILY_INET4);
    if (socket->getHandle() == -1) {
        logConnectError("Error during creating listening socket of debugger server: ", __PRETTY_FUNCTION__, __FILE__,
                        __LINE__);
        delete socket;
        return false;
    }
    if (!socket->listen(address, 2147483647)) {
        logConnectError("Error at start listening on socket of debugger server: ", __PRETTY_FUNCTION__, __FILE__,
                        __LINE__);
        delete socket;
        return false;
    }
    // Out of memory before the reactor has taken the listening socket: it is closed here, so
    // a later start can bind the address again.
    TCPIncommingConnectionHandler* handler = nullptr;
    bool registered = false;
    std::lock_guard<std::mutex> guard(mLayerMutex);
    try {
        handler = new (Memory::ownOrGlobal(mAllocator)) TCPIncommingConnectionHandler(socket, this);
        registered = mReactor->registerEventHandler(handler);
    } catch (...) {
        delete handler;
        delete socket;
        throw;
    }
    if (!registered) {
        delete handler;
        delete socket;
        return false;
    }
    // Without the wake the server still works; messages from other threads then wait for the
    // end of the pass's select time-out.
    auto* wake = new (Memory::ownOrGlobal(mAllocator)) Network::Sockets::WakeSocket();
    WakeHandler* waker = nullptr;
    registered = false;
    try {
        waker = new (Memory::ownOrGlobal(mAllocator)) WakeHandler(wake);
        registered = wake->getHandle() != -1 && mReactor->registerEventHandler(waker);
    } catch (...) {
        delete waker;
        delete wake;
        throw;
    }
    if (!registered) {
        delete waker;
        delete wake;
    } else {
        mWake = wake;
    }
    return true;
}

void TCPConnectionLayer::prepareExit()
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    if (mWake)
        mWake->wake();
}

void TCPConnectionLayer::pause(Platform::MicroSeconds timeout)
{
    Network::Sockets::WakeSocket* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        wake = mWake;
    }
    // Waited on without the lock, which prepareExit needs to wake it; only the server thread,
    // the one waiting, closes the layer and its socket.
    if (wake)
        wake->waitFor(timeout);
    else
        Platform::Net::wait(nullptr, 0, timeout.mValue < 0 ? -1 : timeout.mValue);
}

void TCPConnectionLayer::close()
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    mWake = nullptr;
    delete mReactor;
    mReactor = nullptr;
    for (auto it = mTCPConnections.begin(); it != mTCPConnections.end(); ++it)
        Memory::ownOrGlobal(mAllocator)->free(*it);
    mTCPConnections.clear();
    mWaiting = mPartial = mClosing = ConnectionChain();
    mServer = nullptr;
}

bool DebuggerPacketSendHandler::handle()
{
    // A failed send ends its own connection, which the next pass takes away; the pass goes on for
    // the others.
    if (!TCPPacketSendHandler::handle() && mConnectionLayer)
        mConnectionLayer->noteFailedSender();
    return true;
}

void DebuggerPacketSendHandler::reportSendError(int error)
{
    // Reset, aborted, shut down, timed out or no longer connected: what a peer's going away
    // looks like from here.
    switch (error) {
    case Platform::Net::ERROR_NETWORK_RESET:
    case Platform::Net::ERROR_CONNECTION_ABORTED:
    case Platform::Net::ERROR_CONNECTION_RESET:
    case Platform::Net::ERROR_NOT_CONNECTED:
    case Platform::Net::ERROR_SHUT_DOWN:
    case Platform::Net::ERROR_TIMED_OUT:
        Z_PEER_ERROR("Debugger connection dropped: error during send: " +
                     DebuggerText::Text(Network::Sockets::Socket::getErrorText(error).c_str()));
        return;
    default:
        TCPPacketSendHandler::reportSendError(error);
    }
}

bool TCPConnectionLayer::isConnected(unsigned int connectionID) const
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    return mTCPConnections.isValidID(connectionID);
}

bool TCPConnectionLayer::send(unsigned int connectionID, IO::Stream* message)
{
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        if (mReactor && mTCPConnections.isValidID(connectionID)) {
            mPending.push_back({connectionID, message});
            // The server thread moves the queue on at the start of its next pass; another
            // thread's message should not wait for the current wait's time-out.
            if (mWake && !(mServer && mServer->isServerThread()))
                mWake->wake();
            return true;
        }
    }
    Z_REPORT("Tried to send a message to unknown Connection: connectionID (", connectionID, ")");
    return false;
}

void TCPConnectionLayer::flushPendingMessages()
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    // Each message leaves the queue once its sender has it: one that meets out of memory stays
    // for the next pass, and none is handed over twice.
    for (auto it = mPending.begin(); it != mPending.end(); it = mPending.erase(it)) {
        if (mTCPConnections.isValidID(it->mConnectionID))
            mTCPConnections[it->mConnectionID]->mSendHandler->queueMessage(it->mMessage);
        else
            delete it->mMessage;
    }
}

Container::List<unsigned int> TCPConnectionLayer::closedConnections() const
{
    Container::List<unsigned int> closed(Memory::ownOrGlobal(mAllocator));
    std::lock_guard<std::mutex> guard(mLayerMutex);
    for (auto it = mTCPConnections.begin(); it != mTCPConnections.end(); ++it)
        if ((*it)->mSendHandler->isClosed())
            closed.push_back(it.getID());
    return closed;
}

void TCPConnectionLayer::dropPendingMessages(unsigned int connectionID)
{
    // Messages for a connection that is gone must not reach a later one under the same identifier.
    for (auto it = mPending.begin(); it != mPending.end();) {
        if (it->mConnectionID == connectionID) {
            delete it->mMessage;
            it = mPending.erase(it);
        } else {
            ++it;
        }
    }
}

int TCPConnectionLayer::update()
{
    if (!mReactor)
        return -1;
    ++mPass;
    // A sender whose send failed has asked the reactor to remove its socket; the connection
    // and its client go with it before the socket is deleted below.
    if (mFailedSenders != 0) {
        for (unsigned int id : closedConnections())
            disconnect(id);
        mFailedSenders = 0;
    }
    flushPendingMessages();
    closeUnidentified();
    finishClosedPeers();
    bool passed;
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        passed = mReactor->removeDirtyConnections();
    }
    // The wait in select runs without the layer lock; the handlers of the pass run on this
    // thread only, and other threads never touch the reactor or the senders.
    passed = passed && mReactor->handleEvents();
    if (passed) {
        // The replies the pass's requests produced take their first step now, not after the
        // next pass's wait.
        flushPendingMessages();
        passed = mReactor->handleNewOutput();
    }
    passed = passed && mReactor->handleNoSocketHandlers();
    return passed ? 0 : -1;
}

// A connection on its way in: what of it has been made, so that what cannot be finished is undone.
struct TCPConnectionLayer::Making
{
    TCPSocket* mSocket;
    TCPConnection* mRecord = nullptr;
    DebuggerPacketSendHandler* mSender = nullptr;
    TCPPacketReceiveHandler* mReceiver = nullptr;
    bool mListed = false;
    // The handlers the reactor has taken: the sender, then the receiver. From the first on the
    // reactor serves the socket.
    int mServed = 0;
};

bool TCPConnectionLayer::makeConnection(Making& making)
{
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOrGlobal(mAllocator);
    TCPConnection* record = making.mRecord = Memory::constructOn<TCPConnection>(allocator);
    record->mSocket = making.mSocket;
    record->mAcceptedAt = Platform::Time::getPerformanceCount();
    record->mConnectionID = mTCPConnections.add(record);
    making.mListed = true;
    record->mAcceptedInPass = mPass;
    record->mSendHandler = making.mSender = new (allocator) DebuggerPacketSendHandler(making.mSocket, mReactor, this);
    record->mReceiveHandler = making.mReceiver =
        new (allocator) TCPPacketReceiveHandler(making.mSocket, this, record->mConnectionID);
    record->mReceiveHandler->setSendHandler(record->mSendHandler);
    // The reactor serves a bounded number of sockets and may refuse one more.
    if (!mReactor->registerEventHandler(making.mSender))
        return false;
    making.mServed = 1;
    if (!mReactor->registerEventHandler(making.mReceiver))
        return false;
    making.mServed = 2;
    return true;
}

void TCPConnectionLayer::abandonConnection(Making& making)
{
    // Allocates nothing: it runs while memory is out. The socket is closed with the rest.
    if (making.mServed > 0)
        mReactor->withdrawConnection(making.mSocket);
    else
        delete making.mSocket;
    if (making.mServed < 2)
        delete making.mReceiver;
    if (making.mServed < 1)
        delete making.mSender;
    if (making.mListed) {
        const std::uint32_t id = making.mRecord->mConnectionID;
        mTCPConnections.remove(id);
        unchain(making.mRecord);
        // Messages other threads sent it must not reach a later connection under the same identifier.
        dropPendingMessages(id);
    }
    Memory::destroyOn(Memory::ownOrGlobal(mAllocator), making.mRecord);
}

bool TCPConnectionLayer::registerConnection(TCPSocket* socket)
{
    // Taken whole or not at all: the record, both handlers and their places in the reactor, and
    // the server's client record. What cannot be made for lack of memory undoes the rest, the
    // socket is closed, and the exception passes.
    Making making{socket};
    std::unique_lock<std::mutex> lock(mLayerMutex);
    bool made;
    try {
        made = makeConnection(making);
    } catch (...) {
        abandonConnection(making);
        throw;
    }
    if (!made) {
        abandonConnection(making);
        lock.unlock();
        Z_PEER_ERROR("Debugger connection refused: no room for another connection");
        return false;
    }
    mWaiting.append(making.mRecord, TCPConnection::CHAIN_WAITING);
    lock.unlock();
    if (!mServer)
        return true;
    // The server mutex comes before the layer lock: the client record is made without it. Only
    // this thread removes connections, so the connection is still as it was left.
    try {
        return mServer->notifyNewConnection(making.mRecord->mConnectionID);
    } catch (...) {
        lock.lock();
        abandonConnection(making);
        throw;
    }
}

bool TCPConnectionLayer::isFull() const
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    return mReactor && mReactor->isFull();
}

bool TCPConnectionLayer::isIdentified(unsigned int connectionID)
{
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        if (!mTCPConnections.isValidID(connectionID))
            return false;
        if (mTCPConnections[connectionID]->mIdentified)
            return true;
    }
    // The server mutex comes before the layer lock: asked without it.
    if (!mServer || !mServer->isClientIdentified(connectionID))
        return false;
    std::lock_guard<std::mutex> guard(mLayerMutex);
    if (mTCPConnections.isValidID(connectionID)) {
        TCPConnection* connection = mTCPConnections[connectionID];
        connection->mIdentified = true;
        // Identified for good: it never gives way.
        if (connection->mChain == TCPConnection::CHAIN_WAITING || connection->mChain == TCPConnection::CHAIN_PARTIAL)
            unchain(connection);
    }
    return true;
}

void TCPConnectionLayer::ConnectionChain::append(TCPConnection* connection, TCPConnection::Chain chain)
{
    connection->mChain = chain;
    connection->mPrevInChain = mLast;
    connection->mNextInChain = nullptr;
    (mLast ? mLast->mNextInChain : mFirst) = connection;
    mLast = connection;
}

void TCPConnectionLayer::ConnectionChain::remove(TCPConnection* connection)
{
    (connection->mPrevInChain ? connection->mPrevInChain->mNextInChain : mFirst) = connection->mNextInChain;
    (connection->mNextInChain ? connection->mNextInChain->mPrevInChain : mLast) = connection->mPrevInChain;
    connection->mPrevInChain = connection->mNextInChain = nullptr;
    connection->mChain = TCPConnection::CHAIN_NONE;
}

void TCPConnectionLayer::unchain(TCPConnection* connection)
{
    if (connection->mChain != TCPConnection::CHAIN_NONE)
        chainOf(connection->mChain).remove(connection);
}

TCPConnection* TCPConnectionLayer::firstUnidentified(ConnectionChain& chain)
{
    for (TCPConnection* connection = chain.mFirst; connection;) {
        TCPConnection* next = connection->mNextInChain;
        if (!isIdentified(connection->mConnectionID))
            return connection;
        connection = next;
    }
    return nullptr;
}

TCPConnectionLayer::RoomMade TCPConnectionLayer::makeRoom(const char* reason, Platform::MicroSeconds& retryAt)
{
    retryAt = Platform::MicroSeconds(0);
    // Each chain is in the order in which its connections' protection ends: its first one not yet
    // identified is the one to give way.
    TCPConnection* giving = firstUnidentified(mWaiting);
    if (giving) {
        if (giving->mAcceptedInPass + PASSES_BEFORE_GIVING_WAY > mPass)
            return ROOM_NOT_YET;
    } else if ((giving = firstUnidentified(mPartial)) != nullptr) {
        const std::int64_t graceEnd = giving->mFirstBytesAt.mValue + PARTIAL_PACKET_GRACE_MICROSECONDS;
        if (Platform::Time::getPerformanceCount().mValue < graceEnd) {
            retryAt = Platform::MicroSeconds(graceEnd);
            return ROOM_NOT_YET;
        }
    } else {
        return ROOM_NONE;
    }
    const unsigned int id = giving->mConnectionID;
    Z_PEER_ERROR("Debugger connection (" + DebuggerText::toText(id) +
                 ") dropped before it identified itself: " + reason);
    disconnect(id);
    return ROOM_MADE;
}

void TCPConnectionLayer::noteFirstBytes(unsigned int connectionID)
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    if (!mTCPConnections.isValidID(connectionID))
        return;
    TCPConnection* connection = mTCPConnections[connectionID];
    const std::int64_t now = Platform::Time::getPerformanceCount().mValue;
    connection->mFirstBytesAt = Platform::MicroSeconds(now > 0 ? now : 1);
    if (connection->mChain == TCPConnection::CHAIN_WAITING) {
        unchain(connection);
        mPartial.append(connection, TCPConnection::CHAIN_PARTIAL);
    }
}

void TCPConnectionLayer::notePeerClosed(unsigned int connectionID)
{
    std::lock_guard<std::mutex> guard(mLayerMutex);
    if (!mTCPConnections.isValidID(connectionID))
        return;
    TCPConnection* connection = mTCPConnections[connectionID];
    if (connection->mChain == TCPConnection::CHAIN_CLOSING)
        return;
    const std::int64_t now = Platform::Time::getPerformanceCount().mValue;
    connection->mPeerClosedAt = Platform::MicroSeconds(now > 0 ? now : 1);
    unchain(connection);
    mClosing.append(connection, TCPConnection::CHAIN_CLOSING);
}

void TCPConnectionLayer::closeUnidentified()
{
    const std::int64_t timeout = static_cast<std::int64_t>(Server::getIdentifyTimeout().mValue) * 1000;
    if (timeout == 0)
        return;
    const std::int64_t now = Platform::Time::getPerformanceCount().mValue;
    const auto late = [&](const TCPConnection* connection) {
        return !connection->mIdentified && now - connection->mAcceptedAt.mValue >= timeout;
    };
    const auto drop = [&](unsigned int id) {
        if (isIdentified(id))
            return;
        Z_PEER_ERROR("Debugger connection (" + DebuggerText::toText(id) + ") dropped: no clientInfo within " +
                     DebuggerText::toText(timeout / 1000) + " ms");
        disconnect(id);
    };
    // The waiting chain is in the order of the accepts: the late ones are at its front.
    for (TCPConnection* connection = mWaiting.mFirst; connection && late(connection);) {
        TCPConnection* next = connection->mNextInChain;
        drop(connection->mConnectionID);
        connection = next;
    }
    // The other two are not in the order of the accepts.
    for (ConnectionChain* chain : {&mPartial, &mClosing})
        for (TCPConnection* connection = chain->mFirst; connection;) {
            TCPConnection* next = connection->mNextInChain;
            if (late(connection))
                drop(connection->mConnectionID);
            connection = next;
        }
}

void TCPConnectionLayer::finishClosedPeers()
{
    const std::int64_t now = Platform::Time::getPerformanceCount().mValue;
    for (TCPConnection* connection = mClosing.mFirst; connection;) {
        TCPConnection* next = connection->mNextInChain;
        const unsigned int id = connection->mConnectionID;
        bool waiting = connection->mSendHandler->getQueuedCount() != 0;
        {
            std::lock_guard<std::mutex> guard(mLayerMutex);
            for (auto pending = mPending.begin(); !waiting && pending != mPending.end(); ++pending)
                waiting = pending->mConnectionID == id;
        }
        if (!waiting) {
            disconnect(id);
        } else if (now - connection->mPeerClosedAt.mValue >= CLOSE_LINGER_MICROSECONDS) {
            Z_PEER_ERROR("Debugger connection (" + DebuggerText::toText(id) +
                         ") dropped: its peer closed and took no replies for " +
                         DebuggerText::toText(CLOSE_LINGER_MICROSECONDS / 1000) + " ms");
            disconnect(id);
        }
        connection = next;
    }
}

bool TCPConnectionLayer::holdPartialBytes(std::uint64_t bytes)
{
    const std::uint64_t bound = Server::getMaxPartialPacketBytes();
    if (bytes > bound || mPartialBytes > bound - bytes)
        return false;
    mPartialBytes += bytes;
    return true;
}

void TCPConnectionLayer::releasePartialBytes(std::uint64_t bytes)
{
    mPartialBytes -= bytes < mPartialBytes ? bytes : mPartialBytes;
}

bool TCPConnectionLayer::disconnect(unsigned int connectionID)
{
    // The connection and its client record go together or not at all: the reactor's mark is
    // the step that may run out of memory, so it comes first and is taken back when the
    // server's part fails.
    TCPSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        if (mTCPConnections.isValidID(connectionID))
            socket = mTCPConnections[connectionID]->mSocket;
        if (socket && !mReactor->removeConnectionRequest(socket))
            Z_ASSERT_AS(false, "mReactor->removeConnectionRequest(tcpConnection->mSocket)",
                        "Internal Error removing connection from reactor");
    }
    if (!socket) {
        Z_REPORT("Tried to remove a TCPConnection with unknown connectionID (", connectionID, ")");
        return false;
    }
    try {
        if (mServer && !mServer->disconnectClient(connectionID))
            Z_ASSERT_AS(false, "disconnectClient(connectionID)", "Internal Error during Server::disconnectClient");
    } catch (...) {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        mReactor->cancelConnectionRemoval(socket);
        throw;
    }
    {
        std::lock_guard<std::mutex> guard(mLayerMutex);
        TCPConnection* record = mTCPConnections[connectionID];
        mTCPConnections.remove(connectionID);
        unchain(record);
        Memory::destroyOn(Memory::ownOrGlobal(mAllocator), record);
        dropPendingMessages(connectionID);
    }
    // Gone for good: its place and descriptor are free for the next accept, not only from the
    // next pass on. Other threads never reach the reactor.
    mReactor->closeNow(socket);
    return true;
}

} // namespace ZELM::Common::Debugger
