#include "common/network/reactor.h"

#include <algorithm>
#include <functional>

#include "common/debug/assert.h"
#include "common/interface.h"
#include "sockets/socketwait.h"

namespace ZELM::Common::Network {

using Sockets::Socket;

EventHandler::~EventHandler() = default;

InputHandler::InputHandler(Socket* socket)
    : EventHandler(EVENTTYPE_READ, socket), mState(INPUTSTATE_START), mStream(nullptr)
{
}

InputHandler::~InputHandler()
{
    delete mStream;
}

namespace {

// A reactor that was not placed on an allocator keeps its collections on the global one.
const SharedPtr<Memory::Allocator>& collectionAllocator(const SharedPtr<Memory::Allocator>& own)
{
    return own ? own : Interface::getGlobalAllocator();
}

} // namespace

Reactor::Reactor(Platform::MicroSeconds selectTimeout)
    : mSelectTimeout(selectTimeout), mHandlerNoSocket(collectionAllocator(mAllocator)),
      mConnections(collectionAllocator(mAllocator)), mDirtyConnections(collectionAllocator(mAllocator)),
      mOutHandlerSockets(collectionAllocator(mAllocator)), mHandlerRead(collectionAllocator(mAllocator)),
      mHandlerWrite(collectionAllocator(mAllocator)), mHandlerError(collectionAllocator(mAllocator))
{
}

Reactor::~Reactor()
{
    removeDirtyConnections();
    if (!mDirtyConnections.empty())
        Z_REPORT(mDirtyConnections.size(), " dirty connection are still existing");
    while (!mConnections.empty())
        if (!destroyConnection(mConnections.front()))
            break;
    mOutHandlerSockets.clear();
    if (!mConnections.empty())
        Z_REPORT(mConnections.size(), " mConnections are still existing");
    if (!mHandlerRead.empty())
        Z_REPORT(mHandlerRead.size(), " mHandlerRead are still existing");
    if (!mHandlerWrite.empty())
        Z_REPORT(mHandlerWrite.size(), " mHandlerWrite are still existing");
    if (!mHandlerError.empty())
        Z_REPORT(mHandlerError.size(), " mHandlerError are still existing");
    if (!mHandlerNoSocket.empty())
        Z_REPORT(mHandlerNoSocket.size(), " mHandlerNoSocket are still existing");
}

bool Reactor::registerEventHandler(EventHandler* handler)
{
    Socket* socket = handler->getSocket();
    if (!socket) {
        mHandlerNoSocket.push_back(handler);
        return true;
    }
    // A socket beyond what one wait takes part in would never be served.
    if (isFull() && mConnections.find(socket) == mConnections.end())
        return false;
    switch (handler->getType()) {
    case EVENTTYPE_READ:
        return registerReadHandler(handler);
    case EVENTTYPE_WRITE:
        return registerWriteHandler(handler);
    case EVENTTYPE_ERROR:
        return registerErrorHandler(handler);
    }
    Z_REPORT("Unknown EventHandlerType tried to register in Reactor, type: ", static_cast<int>(handler->getType()));
    return false;
}

bool Reactor::registerIn(HandlerMap& handlers, EventHandler* handler, const char* use)
{
    if (handlers.exists(handler->getSocket())) {
        Z_REPORT("Tried to register a second EventHandler for ", use, " on an occupied socket");
        return false;
    }
    handlers.insert(handler->getSocket(), handler);
    // Out of memory here: the handler stays with the caller, as if never registered.
    try {
        addConnection(handler->getSocket());
    } catch (...) {
        handlers.erase(handler->getSocket());
        throw;
    }
    return true;
}

bool Reactor::registerReadHandler(EventHandler* handler)
{
    return registerIn(mHandlerRead, handler, "reading");
}

bool Reactor::registerWriteHandler(EventHandler* handler)
{
    return registerIn(mHandlerWrite, handler, "writing");
}

bool Reactor::registerErrorHandler(EventHandler* handler)
{
    return registerIn(mHandlerError, handler, "error");
}

bool Reactor::unregisterEventHandler(EventHandler* handler)
{
    if (!handler->getSocket())
        return unregisterNoSocketHandler(handler);
    switch (handler->getType()) {
    case EVENTTYPE_READ:
        return unregisterReadHandler(handler);
    case EVENTTYPE_WRITE:
        return unregisterWriteHandler(handler);
    case EVENTTYPE_ERROR:
        return unregisterErrorHandler(handler);
    }
    Z_REPORT("Trief to unregister unkown EventHandlerType: ", static_cast<int>(handler->getType()));
    return false;
}

bool Reactor::unregisterNoSocketHandler(EventHandler* handler)
{
    auto found = mHandlerNoSocket.find(handler);
    if (found == mHandlerNoSocket.end()) {
        Z_REPORT("trying to unregister unknown EventHandlerNoSocket");
        return false;
    }
    mHandlerNoSocket.erase(found);
    return true;
}

bool Reactor::unregisterReadHandler(EventHandler* handler)
{
    if (mHandlerRead.erase(handler->getSocket()) == 0) {
        Z_REPORT("trying to unregister unknown EventHandlerRead");
        return false;
    }
    return true;
}

bool Reactor::unregisterWriteHandler(EventHandler* handler)
{
    if (mHandlerWrite.erase(handler->getSocket()) == 0) {
        Z_REPORT("trying to unregister unknown EventHandlerWrite");
        return false;
    }
    return true;
}

bool Reactor::unregisterErrorHandler(EventHandler* handler)
{
    if (mHandlerError.erase(handler->getSocket()) == 0) {
        Z_REPORT("trying to unregister unknown EventHandlerError");
        return false;
    }
    return true;
}

bool Reactor::addConnection(Socket* socket)
{
    if (mConnections.find(socket) != mConnections.end())
        return false;
    mConnections.push_back(socket);
    return true;
}

bool Reactor::removeConnectionRequest(Socket* socket)
{
    if (mConnections.find(socket) == mConnections.end()) {
        Z_REPORT("Tried to remove unknown connection");
        return false;
    }
    mDirtyConnections.insert(socket);
    return true;
}

bool Reactor::removeDirtyConnections()
{
    // What the last pass noted of its output handlers may name sockets deleted below.
    mNewOutputCount = 0;
    mSteppedOutputCount = 0;
    for (Socket* socket : mDirtyConnections)
        if (!destroyConnection(socket)) {
            Z_REPORT("Couldn't removed dirty connection");
            return false;
        }
    mDirtyConnections.clear();
    return true;
}

bool Reactor::destroyConnection(Socket* socket)
{
    unsigned int occurrences = 0;
    for (auto it = mConnections.begin(); it != mConnections.end();) {
        if (*it != socket) {
            ++it;
            continue;
        }
        if (++occurrences > 1)
            Z_REPORT("During removing a Socket found the same socket second time");
        it = mConnections.erase(it);
    }
    if (occurrences == 0) {
        Z_REPORT("Couldn't remove Connection within Reactor");
        return false;
    }

    struct Served
    {
        HandlerMap& map;
        const char* name;
    };
    Served served[] = {{mHandlerRead, "HandlerRead"}, {mHandlerWrite, "HandlerWrite"}, {mHandlerError, "HandlerError"}};
    for (Served& kind : served) {
        EventHandler* handler;
        if (!kind.map.find(socket, handler))
            continue;
        const bool unregistered = unregisterEventHandler(handler);
        Z_ASSERT_AS(unregistered, "unregisterEventHandler(handler)", "Couldn't unregister ", kind.name,
                    " for Socket that was removed right now");
        // A handler whose own type leads elsewhere leaves its entry behind; it goes with the socket.
        kind.map.erase(socket);
        delete handler;
    }

    auto waiting = mOutHandlerSockets.find(socket);
    if (waiting != mOutHandlerSockets.end())
        mOutHandlerSockets.erase(waiting);
    delete socket;
    return true;
}

bool Reactor::handleEvents()
{
    mNewOutputCount = 0;
    mSteppedOutputCount = 0;
    if (mConnections.empty())
        return true;
    // The wait's entries are built on the stack each pass: no list is copied or allocated. Every
    // connection is waited for reading (but for a reader that would not read) and for errors;
    // the sockets with messages waiting for writing, in the order they queued.
    Socket* sockets[MAX_CONNECTIONS];
    Platform::Net::WaitEntry items[MAX_CONNECTIONS];
    unsigned int count = 0;
    for (Socket* socket : mConnections) {
        if (count == MAX_CONNECTIONS)
            break;
        EventHandler* reader;
        const bool wantRead = !(mHandlerRead.find(socket, reader) && !reader->wantsEvents());
        sockets[count] = socket;
        items[count++] = Platform::Net::WaitEntry{-1, wantRead, false, true, false, false, false};
    }
    unsigned int writeOrder[MAX_CONNECTIONS];
    unsigned int writers = 0;
    if (!mOutHandlerSockets.empty()) {
        const unsigned int connections = count;
        // Sorted by address for the look-up of each waiting socket among the connections.
        struct Entry
        {
            Socket* socket;
            unsigned int item;
        };
        Entry sorted[MAX_CONNECTIONS];
        for (unsigned int i = 0; i < connections; ++i)
            sorted[i] = Entry{sockets[i], i};
        const auto before = [](const Entry& a, const Entry& b) { return std::less<Socket*>()(a.socket, b.socket); };
        std::sort(sorted, sorted + connections, before);
        for (Socket* socket : mOutHandlerSockets) {
            if (writers == MAX_CONNECTIONS)
                break;
            const Entry* found = std::lower_bound(sorted, sorted + connections, Entry{socket, 0}, before);
            unsigned int item;
            if (found != sorted + connections && found->socket == socket) {
                item = found->item;
            } else {
                // Waiting without being served: it takes part for writing alone.
                unsigned int extra = connections;
                while (extra < count && sockets[extra] != socket)
                    ++extra;
                if (extra == count) {
                    if (count == MAX_CONNECTIONS)
                        continue;
                    sockets[count] = socket;
                    items[count++] = Platform::Net::WaitEntry{-1, false, false, false, false, false, false};
                }
                item = extra;
            }
            items[item].wantWrite = true;
            writeOrder[writers++] = item;
        }
    }

    const Socket::SelectError result = Sockets::waitOn(sockets, items, count, mSelectTimeout);
    switch (result) {
    case Socket::SELECT_READY: {
        bool anyReadable = false;
        for (unsigned int i = 0; i < count && !anyReadable; ++i)
            anyReadable = items[i].readable;
        bool anyWritable = false;
        for (unsigned int i = 0; i < writers && !anyWritable; ++i)
            anyWritable = items[writeOrder[i]].writable;
        // A pass in which anything is readable gives the writers no step, unless they have waited
        // through a few such passes already.
        if (anyReadable) {
            for (unsigned int i = 0; i < count; ++i) {
                EventHandler* handler;
                if (items[i].readable && mHandlerRead.find(sockets[i], handler) && !handler->handle())
                    return false;
            }
            if (++mReadPassesInARow <= MAX_READ_PASSES_IN_A_ROW || !anyWritable)
                return true;
        }
        mReadPassesInARow = 0;
        for (unsigned int i = 0; i < writers; ++i)
            if (items[writeOrder[i]].writable && mSteppedOutputCount < MAX_CONNECTIONS)
                mSteppedOutput[mSteppedOutputCount++] = sockets[writeOrder[i]];
        for (unsigned int i = 0; i < writers; ++i) {
            EventHandler* handler;
            const unsigned int item = writeOrder[i];
            if (items[item].writable && mHandlerWrite.find(sockets[item], handler) && !handler->handle())
                return false;
        }
        return true;
    }
    case Socket::SELECT_TIMEOUT:
        return true;
    case Socket::SELECT_ERROR:
        Z_REPORT("Reactor received socket error during select call on registered connections: ",
                 Socket::getErrorText(Socket::getLastError()));
        return false;
    }
    Z_REPORT("Reactor received unknown Socket::SelectError: ", static_cast<int>(result));
    return false;
}

bool Reactor::handleNewOutput()
{
    // Taken as a copy: a step may queue or finish messages and so change the list.
    Socket* fresh[MAX_CONNECTIONS];
    const unsigned int count = mNewOutputCount;
    for (unsigned int i = 0; i < count; ++i)
        fresh[i] = mNewOutput[i];
    mNewOutputCount = 0;
    for (unsigned int i = 0; i < count; ++i) {
        Socket* socket = fresh[i];
        EventHandler* handler;
        // A connection marked for removal sends nothing more; one whose messages went already
        // has left the list.
        if (mDirtyConnections.find(socket) != mDirtyConnections.end() ||
            mOutHandlerSockets.find(socket) == mOutHandlerSockets.end() || !mHandlerWrite.find(socket, handler))
            continue;
        if (mSteppedOutputCount < MAX_CONNECTIONS)
            mSteppedOutput[mSteppedOutputCount++] = socket;
        // Cleared on every way out, an exception of the step included.
        struct WithoutWait
        {
            bool& mFlag;
            explicit WithoutWait(bool& flag) : mFlag(flag) { mFlag = true; }
            ~WithoutWait() { mFlag = false; }
        } withoutWait(mStepWithoutWait);
        if (!handler->handle())
            return false;
    }
    return true;
}

bool Reactor::handleNoSocketHandlers()
{
    // A step may unregister handlers of this list, so the pass walks a copy and skips those gone.
    const Container::List<EventHandler*> handlers(mHandlerNoSocket);
    for (EventHandler* handler : handlers) {
        if (mHandlerNoSocket.find(handler) == mHandlerNoSocket.end())
            continue;
        if (!handler->handle())
            return false;
    }
    return true;
}

void Reactor::registerOutHandler(Socket* socket)
{
    if (mOutHandlerSockets.find(socket) != mOutHandlerSockets.end())
        Z_REPORT("Tried to register the same OutHandler twice for sending over socket - forgotten to unregister ?");
    mOutHandlerSockets.push_back(socket);
    // A handler that had its step in this pass waits for the next one: one step per pass.
    for (unsigned int i = 0; i < mSteppedOutputCount; ++i)
        if (mSteppedOutput[i] == socket)
            return;
    for (unsigned int i = 0; i < mNewOutputCount; ++i)
        if (mNewOutput[i] == socket)
            return;
    if (mNewOutputCount < MAX_CONNECTIONS)
        mNewOutput[mNewOutputCount++] = socket;
}

void Reactor::unregisterOutHandler(Socket* socket)
{
    auto found = mOutHandlerSockets.find(socket);
    if (found == mOutHandlerSockets.end()) {
        Z_REPORT("Tried to unregister OutHandler from list of Handler waiting to write data BUT the socket wasn't "
                 "registered before");
        return;
    }
    mOutHandlerSockets.erase(found);
}

} // namespace ZELM::Common::Network
