#include "common/network/reactor.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/debug/assert.h"
#include "common/memory/ownallocator.h"
#include "common/platform/netsocket.h"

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

Reactor::Reactor(Platform::MicroSeconds selectTimeout)
    : mSelectTimeout(selectTimeout), mHandlerNoSocket(Memory::ownOrGlobal(mAllocator)),
      mConnections(Memory::ownOrGlobal(mAllocator)), mDirtyConnections(Memory::ownOrGlobal(mAllocator)),
      mOutHandlerSockets(Memory::ownOrGlobal(mAllocator)), mHandlerRead(Memory::ownOrGlobal(mAllocator)),
      mHandlerWrite(Memory::ownOrGlobal(mAllocator)), mHandlerError(Memory::ownOrGlobal(mAllocator)),
      mReadySet(Platform::Net::openReadySet()), mWatches(Memory::ownOrGlobal(mAllocator))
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
    Platform::Net::closeHandle(mReadySet);
}

bool Reactor::registerEventHandler(EventHandler* handler)
{
    Socket* socket = handler->getSocket();
    if (!socket) {
        mHandlerNoSocket.push_back(handler);
        return true;
    }
    if (isFull() && !mWatches.exists(socket))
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
    // Out of memory here, or a set that cannot take the socket: the handler stays with the
    // caller, as if never registered.
    bool served;
    try {
        served = addConnection(handler->getSocket());
    } catch (...) {
        handlers.erase(handler->getSocket());
        throw;
    }
    if (!served)
        handlers.erase(handler->getSocket());
    return served;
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
    // The socket stays served, and is no longer asked for reading.
    if (Watch* watch = watchOf(handler->getSocket()))
        markChanged(*watch);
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

Reactor::Watch* Reactor::watchOf(Socket* socket)
{
    auto found = mWatches.find(socket);
    return found == mWatches.end() ? nullptr : &found->second;
}

bool Reactor::addConnection(Socket* socket)
{
    // A reader that joins a served socket has it asked for reading at once, so that a set that
    // cannot take it refuses the reader.
    if (Watch* served = watchOf(socket))
        return applyInterest(*served);
    if (mReadySet == Platform::Net::INVALID_HANDLE) {
        mReadySet = Platform::Net::openReadySet();
        if (mReadySet == Platform::Net::INVALID_HANDLE)
            return false;
    }
    Watch& watch = mWatches.getOrInsert(socket);
    try {
        mConnections.push_back(socket);
    } catch (...) {
        mWatches.erase(socket);
        throw;
    }
    watch.mSocket = socket;
    watch.mConnection = std::prev(mConnections.end());
    watch.mOrder = ++mNextOrder;
    // Messages may have been queued for it before it was served.
    for (Socket* waiting : mOutHandlerSockets)
        watch.mOutEntries += waiting == socket ? 1 : 0;
    watch.mOutOrder = watch.mOrder;
    // A socket without a handle takes no part in the wait, as select leaves it out.
    if (socket->getHandle() != Platform::Net::INVALID_HANDLE && !applyInterest(watch)) {
        mConnections.erase(watch.mConnection);
        mWatches.erase(socket);
        return false;
    }
    return true;
}

bool Reactor::applyInterest(Watch& watch)
{
    if (watch.mClosed || watch.mSocket->getHandle() == Platform::Net::INVALID_HANDLE)
        return true;
    // Only a reader that would read has its socket asked for reading: bytes or a close that no
    // handler takes would end every wait at once. Urgent data is not asked for: no handler takes
    // it either. A socket asked for nothing leaves the set, where it would still report a
    // hang-up in every wait.
    const bool reads = !watch.mPaused && mHandlerRead.exists(watch.mSocket);
    const unsigned int wanted =
        (reads ? Platform::Net::READY_READ : 0) | (watch.mOutEntries != 0 ? Platform::Net::READY_WRITE : 0);
    if (wanted == watch.mInterest)
        return true;
    const int handle = watch.mSocket->getHandle();
    const auto key = reinterpret_cast<std::uintptr_t>(watch.mSocket);
    if (wanted == 0)
        Platform::Net::unwatch(mReadySet, handle);
    else if (watch.mInterest == 0 ? !Platform::Net::watch(mReadySet, handle, wanted, key)
                                  : !Platform::Net::rewatch(mReadySet, handle, wanted, key))
        return false;
    watch.mInterest = wanted;
    return true;
}

void Reactor::pause(Watch& watch)
{
    if (watch.mPaused)
        return;
    watch.mPaused = true;
    watch.mPrevPaused = nullptr;
    watch.mNextPaused = mPausedWatches;
    if (mPausedWatches)
        mPausedWatches->mPrevPaused = &watch;
    mPausedWatches = &watch;
    markChanged(watch);
}

void Reactor::unpause(Watch& watch)
{
    if (!watch.mPaused)
        return;
    watch.mPaused = false;
    if (watch.mPrevPaused)
        watch.mPrevPaused->mNextPaused = watch.mNextPaused;
    else
        mPausedWatches = watch.mNextPaused;
    if (watch.mNextPaused)
        watch.mNextPaused->mPrevPaused = watch.mPrevPaused;
    watch.mPrevPaused = watch.mNextPaused = nullptr;
}

void Reactor::resumeReaders()
{
    for (Watch* watch = mPausedWatches; watch;) {
        Watch* next = watch->mNextPaused;
        EventHandler* reader;
        if (!mHandlerRead.find(watch->mSocket, reader) || reader->wantsEvents()) {
            unpause(*watch);
            markChanged(*watch);
        }
        watch = next;
    }
}

void Reactor::markChanged(Watch& watch)
{
    if (watch.mChanged)
        return;
    watch.mChanged = true;
    watch.mNextChanged = mChangedWatches;
    mChangedWatches = &watch;
}

void Reactor::forgetChange(Watch& watch)
{
    if (!watch.mChanged)
        return;
    for (Watch** link = &mChangedWatches; *link; link = &(*link)->mNextChanged)
        if (*link == &watch) {
            *link = watch.mNextChanged;
            break;
        }
    watch.mChanged = false;
    watch.mNextChanged = nullptr;
}

void Reactor::applyChanges()
{
    Watch* changed = mChangedWatches;
    mChangedWatches = nullptr;
    while (changed) {
        Watch* watch = changed;
        changed = watch->mNextChanged;
        watch->mChanged = false;
        watch->mNextChanged = nullptr;
        // A set that cannot take the socket (back) now is asked again before the next wait.
        if (!applyInterest(*watch))
            markChanged(*watch);
    }
}

bool Reactor::removeConnectionRequest(Socket* socket)
{
    Watch* watch = watchOf(socket);
    if (!watch) {
        Z_REPORT("Tried to remove unknown connection");
        return false;
    }
    mDirtyConnections.insert(socket);
    if (!watch->mDirty) {
        watch->mDirty = true;
        ++mDirtyServed;
    }
    return true;
}

void Reactor::cancelConnectionRemoval(Socket* socket)
{
    Watch* watch = watchOf(socket);
    if (watch && watch->mClosed)
        return;
    mDirtyConnections.erase(socket);
    if (watch && watch->mDirty) {
        watch->mDirty = false;
        --mDirtyServed;
    }
}

void Reactor::closeNow(Socket* socket)
{
    Watch* watch = watchOf(socket);
    if (!watch || !watch->mDirty || watch->mClosed)
        return;
    if (watch->mInterest != 0)
        Platform::Net::unwatch(mReadySet, socket->getHandle());
    watch->mInterest = 0;
    unpause(*watch);
    forgetChange(*watch);
    watch->mClosed = true;
    socket->closeHandle();
}

void Reactor::withdrawConnection(Socket* socket)
{
    mDirtyConnections.erase(socket);
    // What the pass noted of it must not name a later socket at the same address.
    const auto forget = [socket](Socket** sockets, unsigned int& count) {
        count = static_cast<unsigned int>(std::remove(sockets, sockets + count, socket) - sockets);
    };
    forget(mNewOutput, mNewOutputCount);
    forget(mSteppedOutput, mSteppedOutputCount);
    destroyConnection(socket);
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
    // A socket is listed once: registration never lists it again.
    auto found = mWatches.find(socket);
    if (found == mWatches.end()) {
        Z_REPORT("Couldn't remove Connection within Reactor");
        return false;
    }
    Watch& watch = found->second;
    mConnections.erase(watch.mConnection);
    if (watch.mInterest != 0)
        Platform::Net::unwatch(mReadySet, socket->getHandle());
    unpause(watch);
    forgetChange(watch);
    if (watch.mDirty)
        --mDirtyServed;
    mWatches.erase(found);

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

namespace {

// A socket that came ready, with its place in the pass's order.
struct ReadyStep
{
    std::uint64_t order;
    Socket* socket;
};

void inOrder(ReadyStep* steps, unsigned int count)
{
    std::sort(steps, steps + count, [](const ReadyStep& a, const ReadyStep& b) { return a.order < b.order; });
}

} // namespace

bool Reactor::handleEvents()
{
    mNewOutputCount = 0;
    mSteppedOutputCount = 0;
    if (mConnections.empty())
        return true;
    // What the pass before changed goes to the set only now: a reply queued and sent within one
    // pass never asks for writing.
    resumeReaders();
    applyChanges();
    // On the stack: a pass allocates nothing.
    constexpr unsigned int CAPACITY = Platform::Net::MAX_READY_ENTRIES;
    Platform::Net::ReadyEntry ready[CAPACITY];
    const int count = mReadySet == Platform::Net::INVALID_HANDLE
                          ? -1
                          : Platform::Net::waitReady(mReadySet, ready, CAPACITY,
                                                     mSelectTimeout.mValue < 0 ? -1 : mSelectTimeout.mValue);
    if (count < 0) {
        Z_REPORT("Reactor received socket error during select call on registered connections: ",
                 Socket::getErrorText(Socket::getLastError()));
        return false;
    }
    if (count == 0)
        return true;
    ReadyStep readers[CAPACITY];
    ReadyStep writers[CAPACITY];
    unsigned int readerCount = 0;
    unsigned int writerCount = 0;
    bool anyReadable = false;
    for (int i = 0; i < count; ++i) {
        Socket* socket = reinterpret_cast<Socket*>(static_cast<std::uintptr_t>(ready[i].key));
        Watch* watch = watchOf(socket);
        if (!watch || watch->mDirty)
            continue;
        const unsigned int marks = ready[i].marks & watch->mInterest;
        // A socket whose reader went in this pass is no longer asked for reading from the next.
        EventHandler* reader = nullptr;
        if ((marks & Platform::Net::READY_READ) && mHandlerRead.find(socket, reader)) {
            // A reader that would not read leaves its socket out of the waits until it would.
            if (!reader->wantsEvents()) {
                pause(*watch);
            } else {
                anyReadable = true;
                readers[readerCount++] = ReadyStep{watch->mOrder, socket};
            }
        }
        if (marks & Platform::Net::READY_WRITE)
            writers[writerCount++] = ReadyStep{watch->mOutOrder, socket};
    }

    // A pass in which anything is readable gives the writers no step, unless they have waited
    // through a few such passes already. A step may mark a later socket for removal (a dropped
    // connection) or take its handler away: each is looked at again just before its step.
    if (anyReadable) {
        inOrder(readers, readerCount);
        for (unsigned int i = 0; i < readerCount; ++i) {
            Watch* watch = watchOf(readers[i].socket);
            EventHandler* handler;
            if (watch && !watch->mDirty && mHandlerRead.find(readers[i].socket, handler) && !handler->handle())
                return false;
        }
        if (++mReadPassesInARow <= MAX_READ_PASSES_IN_A_ROW || writerCount == 0)
            return true;
    }
    mReadPassesInARow = 0;
    inOrder(writers, writerCount);
    for (unsigned int i = 0; i < writerCount && mSteppedOutputCount < MAX_CONNECTIONS; ++i)
        mSteppedOutput[mSteppedOutputCount++] = writers[i].socket;
    for (unsigned int i = 0; i < writerCount; ++i) {
        Watch* watch = watchOf(writers[i].socket);
        EventHandler* handler;
        if (watch && !watch->mDirty && mHandlerWrite.find(writers[i].socket, handler) && !handler->handle())
            return false;
    }
    return true;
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
        const Watch* watch = watchOf(socket);
        if (!watch || watch->mDirty || watch->mOutEntries == 0 || !mHandlerWrite.find(socket, handler))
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
    Watch* watch = watchOf(socket);
    if (watch ? watch->mOutEntries != 0 : mOutHandlerSockets.find(socket) != mOutHandlerSockets.end())
        Z_REPORT("Tried to register the same OutHandler twice for sending over socket - forgotten to unregister ?");
    mOutHandlerSockets.push_back(socket);
    if (watch && watch->mOutEntries++ == 0) {
        watch->mOutOrder = ++mNextOrder;
        markChanged(*watch);
    }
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
    Watch* watch = watchOf(socket);
    if (watch && --watch->mOutEntries == 0)
        markChanged(*watch);
}

} // namespace ZELM::Common::Network
