/*
 * Holds outgoing message streams for one socket and tells the reactor when that socket has
 * something to write. The handler owns what is queued: leftovers are deleted with it.
 */
#include "common/network/outputhandler.h"

#include "common/debug/assert.h"
#include "common/memory/ownallocator.h"

namespace ZELM::Common::Network {

OutputHandler::OutputHandler(Sockets::Socket* socket, Reactor* reactor)
    : EventHandler(EVENTTYPE_WRITE, socket), mState(OUTPUTSTATE_START),
      mMessageStreams(Memory::ownOrGlobal(mAllocator)), mReactor(reactor)
{
}

OutputHandler::~OutputHandler()
{
    for (IO::Stream* stream : mMessageStreams)
        delete stream;
    mMessageStreams.clear();
}

void OutputHandler::queueMessage(IO::Stream* message)
{
    // Out of memory at either step leaves both as they were, and the message with the caller.
    const bool first = mMessageStreams.empty();
    mMessageStreams.push_back(message);
    // Only the message that ends an empty queue registers the socket; the reactor would report a
    // second registration and list the socket twice.
    if (!first)
        return;
    try {
        mReactor->registerOutHandler(mSocket);
    } catch (...) {
        mMessageStreams.pop_back();
        throw;
    }
}

void OutputHandler::unregisterFromReactor()
{
    // This only reports: the socket is unregistered even with messages left.
    if (!mMessageStreams.empty())
        Z_REPORT("Tried to deregister OutputHandler but there are still (", mMessageStreams.size(),
                 ") messages to send");
    mReactor->unregisterOutHandler(mSocket);
}

} // namespace ZELM::Common::Network
