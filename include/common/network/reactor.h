// The select-based reactor and the handlers it runs: one bounded step per handler and pass.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/container/orderedset.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/platform/time.h"

namespace ZELM::Common::Network {

enum EventHandlerType : std::int32_t
{
    EVENTTYPE_READ = 0,
    EVENTTYPE_WRITE = 1,
    EVENTTYPE_ERROR = 2
};

// A handler serves one socket (not owned) for one event type, or no socket at all; a
// socket-less handler takes a step in every pass.
class ZELM_COMMON_API EventHandler : public Memory::MemoryManaged
{
public:
    ~EventHandler() override;

    // One-time preparation, called by the derived handler from its start state.
    virtual bool start() = 0;
    // One step of work; false reports a failure and ends the pass.
    virtual bool handle() = 0;
    // False while a read handler would not read: its socket is then left out of the pass's wait
    // for reading, so a full socket it leaves alone does not make every wait return at once.
    virtual bool wantsEvents() const { return true; }

    EventHandlerType getType() const { return mType; }
    Sockets::Socket* getSocket() const { return mSocket; }

protected:
    EventHandler(EventHandlerType type, Sockets::Socket* socket) : mType(type), mSocket(socket) {}

    EventHandlerType mType;
    Sockets::Socket* mSocket;
};

enum InputHandlerState : std::int32_t
{
    INPUTSTATE_CLOSED = 0,
    INPUTSTATE_START = 1,
    INPUTSTATE_READ_LENGTH = 2,
    INPUTSTATE_READ_DATA = 3
};

// The base of receivers; owns the message being received.
class ZELM_COMMON_API InputHandler : public EventHandler
{
public:
    explicit InputHandler(Sockets::Socket* socket);
    ~InputHandler() override;

protected:
    InputHandlerState mState;
    IO::Stream* mStream;
};

// Waits on its connections and runs the handlers of those that are ready. It owns every socket
// with a registered handler and those handlers, not the socket-less handlers. It takes no lock:
// its owner serialises every call. A pass is removeDirtyConnections, handleEvents and
// handleNoSocketHandlers, in this order, stopping at the first false. Its wait keeps the served
// sockets in a readiness set of the system's between passes, so a pass costs what came ready and
// what changed, not what is served.
class ZELM_COMMON_API Reactor : public Memory::MemoryManaged
{
public:
    // The most sockets the reactor serves, as many as a select-based wait here would take.
    static constexpr unsigned int MAX_CONNECTIONS = Sockets::Socket::MAX_SELECT_SOCKETS;

    explicit Reactor(Platform::MicroSeconds selectTimeout);
    ~Reactor() override;

    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // At most one handler of each type per socket. A handler for a socket not yet served is
    // refused (false, no report) while the reactor is full, or when the system cannot watch one
    // more socket; the caller then still owns both and should close the socket.
    bool registerEventHandler(EventHandler* handler);
    // Never deletes the handler; the socket stays served. A socket without a read handler is not
    // watched for reading: what its peer sends, and its peer's close, wait for a reader.
    bool unregisterEventHandler(EventHandler* handler);
    // Marks a served socket; it and its handlers are deleted at the start of the next pass, and
    // its handlers take no step from now on.
    bool removeConnectionRequest(Sockets::Socket* socket);
    // Takes a mark back that the next pass has not acted on yet, unless closeNow closed the
    // socket; allocates nothing.
    void cancelConnectionRemoval(Sockets::Socket* socket);
    // Closes the handle of a socket marked for removal at once, so that its descriptor is free
    // before the next pass deletes the socket; the mark can no longer be taken back.
    void closeNow(Sockets::Socket* socket);
    // Takes a socket out again at once, as though it had never been served: its handlers and the
    // socket itself are deleted, which closes it. For a connection whose making could not be
    // finished; allocates nothing.
    void withdrawConnection(Sockets::Socket* socket);
    // Whether a handler for a new socket would be refused now; sockets marked for removal hold no
    // place.
    bool isFull() const { return mConnections.size() - mDirtyServed >= MAX_CONNECTIONS; }

    // Kept up by OutputHandler: the sockets whose output handler has messages waiting.
    void registerOutHandler(Sockets::Socket* socket);
    void unregisterOutHandler(Sockets::Socket* socket);

    bool removeDirtyConnections();
    // Waits at most the select time-out. When any reader's socket is readable only read handlers run,
    // otherwise the write handlers of the writable sockets; after MAX_READ_PASSES_IN_A_ROW
    // reading passes the writers step too, so a peer that never stops sending cannot hold back
    // every other connection's replies. Readers step in the order their sockets were first
    // served, writers in the order their sockets entered the write-waiting list.
    bool handleEvents();
    static constexpr unsigned int MAX_READ_PASSES_IN_A_ROW = 4;
    // Gives one step, without a wait, to each output handler whose first message was queued
    // after this pass's wait began and that has had no step in this pass, so that a reply made
    // while the pass dispatched leaves in the same pass; what the socket does not take waits
    // for the next passes as usual. Call after handleEvents.
    bool handleNewOutput();
    // True while handleNewOutput runs a step: its socket was not waited for, so a send may find
    // it full.
    bool isStepWithoutWait() const { return mStepWithoutWait; }
    bool handleNoSocketHandlers();

private:
    using HandlerMap = Container::LookUp<Sockets::Socket*, EventHandler*>;
    using SocketList = Container::List<Sockets::Socket*>;

    // What the readiness set asks of one served socket, and its place in a pass.
    struct Watch
    {
        Sockets::Socket* mSocket = nullptr;
        SocketList::iterator mConnection{};
        // The order of its first registration, and of its entering the write-waiting list.
        std::uint64_t mOrder = 0;
        std::uint64_t mOutOrder = 0;
        unsigned int mOutEntries = 0;
        // What the set asks of it; 0 while it is not in the set.
        unsigned int mInterest = 0;
        // Its reader would not read: it is not asked for reading until the reader would.
        bool mPaused = false;
        bool mDirty = false;
        bool mClosed = false;
        Watch* mPrevPaused = nullptr;
        Watch* mNextPaused = nullptr;
        // What is asked of it changed since the last wait.
        bool mChanged = false;
        Watch* mNextChanged = nullptr;
    };
    using WatchMap = Container::LookUp<Sockets::Socket*, Watch>;

    // Serves the socket (true when it is served already); false when the set cannot take it.
    bool addConnection(Sockets::Socket* socket);
    bool destroyConnection(Sockets::Socket* socket);
    // Enters handler in handlers and its socket among the connections, or neither.
    bool registerIn(HandlerMap& handlers, EventHandler* handler, const char* use);
    bool registerReadHandler(EventHandler* handler);
    bool registerWriteHandler(EventHandler* handler);
    bool registerErrorHandler(EventHandler* handler);
    bool unregisterReadHandler(EventHandler* handler);
    bool unregisterWriteHandler(EventHandler* handler);
    bool unregisterErrorHandler(EventHandler* handler);
    bool unregisterNoSocketHandler(EventHandler* handler);

    Watch* watchOf(Sockets::Socket* socket);
    // Brings what the set asks of the socket in line with its state now; false when the set
    // refused it (the socket then stays as it was).
    bool applyInterest(Watch& watch);
    void pause(Watch& watch);
    void unpause(Watch& watch);
    // Changes reach the set just before the next wait, so that what is undone within a pass
    // costs nothing.
    void markChanged(Watch& watch);
    void forgetChange(Watch& watch);
    void applyChanges();
    // Asks again for reading on each paused socket whose reader would read now.
    void resumeReaders();

    Platform::MicroSeconds mSelectTimeout;
    Container::List<EventHandler*> mHandlerNoSocket;
    SocketList mConnections;
    Container::OrderedSet<Sockets::Socket*> mDirtyConnections;
    SocketList mOutHandlerSockets;
    HandlerMap mHandlerRead;
    HandlerMap mHandlerWrite;
    HandlerMap mHandlerError;
    unsigned int mReadPassesInARow = 0;
    // The sockets that entered the write-waiting list since the pass's wait began, and those
    // whose output handler had a step in the pass; bounded by the connections served.
    Sockets::Socket* mNewOutput[MAX_CONNECTIONS] = {};
    unsigned int mNewOutputCount = 0;
    Sockets::Socket* mSteppedOutput[MAX_CONNECTIONS] = {};
    unsigned int mSteppedOutputCount = 0;
    bool mStepWithoutWait = false;
    // The system's readiness set; -1 until one could be had.
    int mReadySet = -1;
    WatchMap mWatches;
    std::uint64_t mNextOrder = 0;
    // The served sockets marked for removal, which hold no place.
    std::size_t mDirtyServed = 0;
    Watch* mPausedWatches = nullptr;
    Watch* mChangedWatches = nullptr;
};

} // namespace ZELM::Common::Network
