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
// handleNoSocketHandlers, in this order, stopping at the first false.
class ZELM_COMMON_API Reactor : public Memory::MemoryManaged
{
public:
    // The most sockets the reactor serves: as many as one wait takes part.
    static constexpr unsigned int MAX_CONNECTIONS = Sockets::Socket::MAX_SELECT_SOCKETS;

    explicit Reactor(Platform::MicroSeconds selectTimeout);
    ~Reactor() override;

    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // At most one handler of each type per socket. A handler for a socket not yet served is
    // refused (false, no report) while MAX_CONNECTIONS sockets are served; the caller then
    // still owns both and should close the socket.
    bool registerEventHandler(EventHandler* handler);
    // Never deletes the handler; the socket stays served.
    bool unregisterEventHandler(EventHandler* handler);
    // Marks a served socket; it and its handlers are deleted at the start of the next pass.
    bool removeConnectionRequest(Sockets::Socket* socket);
    // Takes a mark back that the next pass has not acted on yet; allocates nothing.
    void cancelConnectionRemoval(Sockets::Socket* socket) { mDirtyConnections.erase(socket); }
    // Whether a handler for a new socket would be refused now; sockets marked for removal count
    // until the next pass deletes them.
    bool isFull() const { return mConnections.size() >= MAX_CONNECTIONS; }

    // Kept up by OutputHandler: the sockets whose output handler has messages waiting.
    void registerOutHandler(Sockets::Socket* socket);
    void unregisterOutHandler(Sockets::Socket* socket);

    bool removeDirtyConnections();
    // Waits at most the select time-out. When any socket is readable only read handlers run,
    // otherwise the write handlers of the writable sockets; after MAX_READ_PASSES_IN_A_ROW
    // reading passes the writers step too, so a peer that never stops sending cannot hold back
    // every other connection's replies.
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

    Platform::MicroSeconds mSelectTimeout;
    Container::List<EventHandler*> mHandlerNoSocket;
    Container::List<Sockets::Socket*> mConnections;
    Container::OrderedSet<Sockets::Socket*> mDirtyConnections;
    Container::List<Sockets::Socket*> mOutHandlerSockets;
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
};

} // namespace ZELM::Common::Network
